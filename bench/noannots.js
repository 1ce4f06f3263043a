// mutool run bench/noannots.js IN OUT: OUT is IN without its pages'
// annotations (their appearances are not what the render benches measure).
var doc = new PDFDocument(scriptArgs[0]);
var n = doc.countPages();
for (var i = 0; i < n; i++) {
  var page = doc.findPage(i);
  if (page.Annots) delete page.Annots;
}
doc.save(scriptArgs[1], "");
