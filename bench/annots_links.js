// The peer of "pdfbench annots --dests" for mutool run: every page's links
// with their resolved target pages, one line each: page, index, target page
// (from 1; 0 for a link leading outside the document) and the link's URI.
var doc = new Document(scriptArgs[0]);
var n = doc.countPages();
var out = [];
for (var i = 0; i < n; i++) {
  var links = doc.loadPage(i).getLinks();
  for (var k = 0; k < links.length; k++) {
    var uri = links[k].uri;
    var target = uri.charAt(0) == "#" ? doc.resolveLink(uri).page + 1 : 0;
    out.push((i + 1) + "\t" + k + "\t" + target + "\t" + uri);
  }
}
print(out.join("\n"));
