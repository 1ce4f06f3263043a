// Document services: the per-document settings and counters the page
// content keeps (galley and field ids, edits shown, caret, spacing, the
// auto-fit queue, export and warning flags).
#include "dpd/doc/dpdocserv.h"
#include "dpd/syntax/dpentry.h"

#include <algorithm>
#include <cstdint>

#include "dpd/doc/dpdocservpriv.h"
#include "dpd/file/dpdoc.h"
#include "dpd/text/dptext.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"

using dpdocserv::bufferItems;
using dpdocserv::exchangeFlag;

// Keeps small settings and counters in the document record, mostly as plain reads and writes.
// Galley ids come from raising maxGID before answering it, so a stored 7 yields 8. The auto-fit
// part has an order: galleys are queued while fitting is delayed, then dpDocRunQueuedAutoFits
// reflows them and drops the queue.
uint32_t dpDocNewGalleyId(DPDOC* doc) { return doc ? ++doc->maxGID : 0; }

void dpDocGetMaxGID(DPDOC* doc, uint32_t* asRead, uint32_t* current) {
    if (asRead) *asRead = doc ? doc->maxGIDRead : 0;
    if (current) *current = doc ? doc->maxGID : 0;
}

// Sets both values, so the two agree until the next new id: after 40 is set, a new galley gets 41
// while the as-read value stays 40.
void dpDocSetMaxGID(DPDOC* doc, uint32_t value) {
    if (doc) doc->maxGID = doc->maxGIDRead = value;
}

void dpDocSetFIDOffset(DPDOC* doc, int32_t offset) {
    if (doc) doc->fidOffset = offset;
}

int32_t dpDocGetFIDOffset(DPDOC* doc) { return doc ? doc->fidOffset : 0; }

int dpDocHasValidStructure(DPDOC* doc) { return doc ? doc->validStructure : 0; }

void dpDocSetValidStructure(DPDOC* doc, int value) {
    if (!doc) return;
    // Recorded on the change from set to clear; setting the flag again later does not take the
    // record back.
    if (doc->validStructure && !value) doc->structureInvalidated = 1;
    doc->validStructure = value;
}

void dpDocSetShowEdits(DPDOC* doc, int from, int to) {
    if (!doc) return;
    // With changeNumber 5 this shows 4 to 5. A single negative bound is not special and is clamped
    // to 0 below.
    if (from < 0 && to < 0) {
        from = doc->changeNumber - 1;
        to = doc->changeNumber;
    }
    // Clamped before narrowing to 16 bits, where 70000 would otherwise wrap to 4464. The pair 0, 0
    // means that no edits are shown.
    doc->showEditsFirst = uint16_t(std::clamp(from, 0, 0xffff));
    doc->showEditsLast = uint16_t(std::clamp(to, 0, 0xffff));
}

int dpDocShowsEdits(DPDOC* doc) { return doc && (doc->showEditsFirst || doc->showEditsLast) ? 1 : 0; }

void dpDocSetCaret(DPDOC* doc, DPVisObj* ch, int atEnd) {
    if (!doc) return;
    doc->caret = ch;
    doc->caretAtEnd = atEnd;
}

DPVisObj* dpDocGetCaret(DPDOC* doc, int* atEnd) {
    if (atEnd) *atEnd = doc ? doc->caretAtEnd : 0;
    return doc ? doc->caret : nullptr;
}

void dpDocSetKeepSpacing(DPDOC* doc, int value) {
    if (doc) doc->keepSpacing = value ? 1 : 0;
}

int dpDocGetKeepSpacing(DPDOC* doc) { return doc ? doc->keepSpacing : 0; }

int dpDocSetDelayAutoFit(DPDOC* doc, int value) { return doc ? exchangeFlag(doc->delayAutoFit, value) : 0; }

int dpDocGetDelayAutoFit(DPDOC* doc) { return doc ? doc->delayAutoFit : 0; }

int dpDocQueueAutoFit(DPDOC* doc, DPVisObj* galley) {
    if (!doc || !galley) return 0;
    if (!doc->queuedAutoFits && !(doc->queuedAutoFits = kvnBufferCreateX())) return 0;
    int32_t n = 0;
    DPVisObj** queued = bufferItems<DPVisObj*>(doc->queuedAutoFits, &n);
    // A galley already waiting counts as success, and it is reflowed once however often it was
    // queued.
    if (std::find(queued, queued + n, galley) != queued + n) return 1;
    return kvnBufferAddPtr(doc->queuedAutoFits, galley) ? 0 : 1;
}

int dpDocRunQueuedAutoFits(DPDOC* doc) {
    if (!doc) return 0;
    // Cleared before the loop, so code reached from a reflow already sees the delay as off.
    doc->delayAutoFit = 0;
    int32_t n = 0;
    DPVisObj** queued = bufferItems<DPVisObj*>(doc->queuedAutoFits, &n);
    int result = 0;
    for (int32_t i = 0; i < n; i++) {
        DPTLine* first = dpGalleyGetTLine(queued[i]);
        int rc = first ? dpTLReflow(first) : kvnErrorCode();
        // Keeps the first error but goes on, so one failing galley does not hold back the rest.
        if (rc && !result) result = rc;
    }
    kvnBufferFree(doc->queuedAutoFits);
    // A null queue makes the next dpDocQueueAutoFit create a fresh one.
    doc->queuedAutoFits = nullptr;
    return result;
}

int dpDocSetExporting(DPDOC* doc, int value) {
    if (!doc) return 0;
    int previous = doc->exporting ? 1 : 0;
    // Stored as given, though the answer is reduced to 0 or 1.
    doc->exporting = value;
    return previous;
}

int dpDocIsExporting(DPDOC* doc) { return doc ? doc->exporting : 0; }

int dpDocShadeWarningGiven(DPDOC* doc) { return doc ? doc->shadeWarningGiven : 0; }

void dpDocSetShadeWarningGiven(DPDOC* doc, int given) {
    if (doc) doc->shadeWarningGiven = given;
}

int32_t dpDocGetLayerStateVersion(DPDOC* doc) { return doc ? doc->ocStateCounter : 0; }
