// The peer of the server's "Dump Annots" for mutool run: every annotation
// dictionary of every page, with its entries (an action's too) printed in
// PDF syntax, one annotation a line, after its page number and index.
var doc = new Document(scriptArgs[0]);
var n = doc.countPages();
var out = [];
for (var i = 0; i < n; i++) {
  var annots = doc.findPage(i).get("Annots");
  if (!annots || !annots.isArray()) continue;
  for (var k = 0; k < annots.length; k++) {
    var a = annots.get(k).resolve();
    var action = a.get("A");
    action = action ? action.resolve() : null;
    out.push((i + 1) + "\t" + k + "\t" + a.toString() +
             (action && action.isDictionary() ? "\t" + action.toString() : ""));
  }
}
print(out.join("\n"));
