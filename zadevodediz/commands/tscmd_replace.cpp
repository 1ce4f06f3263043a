// Find-and-replace commands over the page text, link targets and the
// document information.
#include "zadevodediz/commands/tscmd_replace.h"

#include <strings.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dpd/content/colour/dpcolour.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/file/dpdoc.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagelist.h"
#include "dpd/font/system/dpdocfonts.h"
#include "dpd/text/dpreplace.h"
#include "dpd/text/dptlautofit.h"
#include "dpd/write/dpserialise.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/core/kvnscope.h"
#include "global/io/kvnlog.h"
#include "global/text/ichar.h"
#include "global/text/kvnregex.h"
#include "global/xml/ezxml.h"
#include "runway2/document/kvndoc.h"
#include "runway2/document/kvnlinks.h"
#include "runway2/document/kvnpage.h"
#include "runway2/edit/kvnfind.h"
#include "runway2/edit/kvnreplace.h"
#include "zadevodediz/commands/tscmd_data.h"
#include "zadevodediz/tsdispatch.h"
#include "zadevodediz/tsreaders.h"
#include "zadevodediz/tsresult.h"

namespace {

// The null test lets callers pass the result of tsChildText straight in: an absent child matches
// no name. Case is ignored, so "LEFT" and "left" both match "Left".
bool is(const char* text, const char* word) { return text && strcasecmp(text, word) == 0; }

// Alignment names; -1 for a text that names none.
int alignmentNamed(const char* text) {
    // "None" gives 0, which is a real setting, so a text that names nothing needs the separate -1.
    // loadFitting stores what is 0 or above and leaves the current alignment alone on -1.
    if (is(text, "Center") || is(text, "Centre")) return 'C';
    if (is(text, "Left")) return 'L';
    if (is(text, "Right")) return 'R';
    if (is(text, "Full")) return 'F';
    if (is(text, "None")) return 0;
    return -1;
}

// Reflow names; -1 for a text that names none.
int reflowNamed(const char* text) {
    // 0 is a real mode here too, hence -1 for the rest. 2 is also what resetOptions sets, so
    // "Para" matters mainly when a Replace element has to undo the mode of its command.
    if (is(text, "Text")) return 0;
    if (is(text, "Line")) return 1;
    if (is(text, "Para")) return 2;
    return -1;
}

// An attribute that is wholly a number into `out`; anything else leaves it.
bool realAttr(EzxmlNode* e, const char* name, float* out) {
    const char* text = ezxml_attr_plain(e, name);
    if (!text || !*text) return false;
    char* end = nullptr;
    // strtof sets errno on a range error but does not clear it on success, so a value left by an
    // earlier call would make a good number look bad.
    errno = 0;
    const float v = strtof(text, &end);
    // The number must reach the end of the text: "12" is taken, while "12pt" stops at the "p" and
    // is refused. A value too large for a float, such as "1e99", is refused through errno.
    if (*end || errno) return false;
    *out = v;
    return true;
}

bool intAttr(EzxmlNode* e, const char* name, int32_t* out) {
    float v = 0;
    // Converting to an integer and back finds fractions: "7" gives 7 and 7.0, which agree, while
    // "2.5" gives 2 and 2.0, which differ, so it is refused and the output keeps its value.
    if (!realAttr(e, name, &v) || v != float(int32_t(v))) return false;
    *out = int32_t(v);
    return true;
}

// A Fitting sub-element's flag: its text begins with "T", "t" or "1".
int32_t flagOf(EzxmlNode* e) {
    const char* t = e->txt;
    // A missing or empty text gives 0, and so does one with a space before the word, since just
    // the first character is looked at.
    return t && (*t == 'T' || *t == 't' || *t == '1');
}

// Real limits: a Min only above 0.
void realLimits(EzxmlNode* e, float* min, float* max) {
    float v = 0;
    // A Min of 0 or below leaves the limit as it was, whereas Max below is stored whatever its
    // sign. Both stay unchanged when the attribute is absent or not a number.
    if (realAttr(e, "Min", &v) && v > 0) *min = v;
    realAttr(e, "Max", max);
}

void intLimits(EzxmlNode* e, int32_t* min, int32_t* max) {
    // Unlike realLimits this takes a Min of zero or less, so Min="-20" is stored. A fraction such
    // as "2.5" leaves the limit unchanged.
    intAttr(e, "Min", min);
    intAttr(e, "Max", max);
}

// FontSize and Leading under Shrink or Stretch: their flags, the shared limits.
void readScaled(EzxmlNode* parent, DPAutofitParams* p, int32_t* fonts, int32_t* leading) {
    // The flags are separate for Shrink and Stretch, but the limits are the same fields, so the
    // element read later wins. A Shrink with Min="6" and a Stretch with Max="14" together give 6
    // to 14; if both give a Max, the one from Stretch stands.
    if (EzxmlNode* f = ezxml_child_named(parent, "FontSize")) {
        *fonts = flagOf(f);
        realLimits(f, &p->minFontSize, &p->maxFontSize);
    }
    if (EzxmlNode* l = ezxml_child_named(parent, "Leading")) {
        *leading = flagOf(l);
        realLimits(l, &p->minLeading, &p->maxLeading);
    }
}

// The UTF-16 text of the Text child (none when absent); caller frees.
ichar* textOf(EzxmlNode* element) {
    const char* text = tsChildText(element, "Text");
    // Null can mean that there is no Text child or that the conversion gave nothing. runReplace
    // tells the two apart by looking at the child's text itself.
    return text ? utf8toistrAlloc(text) : nullptr;
}

bool hasDetail(EzxmlNode* element, const char* text) {
    // Walks the Detail siblings and wants an exact match, case included. loadFitting uses it to
    // keep one warning from being repeated for every page. A null element simply has no details.
    for (EzxmlNode* d = element ? ezxml_child_named(element, "Detail") : nullptr; d; d = d->next)
        if (d->txt && strcmp(d->txt, text) == 0) return true;
    return false;
}

void resetOptions(ServerContext* ctx) {
    // loadFitting takes the current values as its defaults, so this has to run before the options
    // of each Replace element are loaded; otherwise the options reset here would carry over from
    // the element before it.
    ctx->replaceReflow = 2;
    ctx->replaceAlign = 0;
    ctx->matchCase = ctx->wholeWords = 0;
    ctx->useWildcards = ctx->useRegExp = ctx->replaceProperties = 0;
}

// The replace-info's callbacks, with the context as user data.
int failed(int kind, DPTLSelection* match, DPFont* font, void* user) {
    // The user pointer is the server context that runReplace stores in the info's userData;
    // afterReplacement below casts it back, so the two places must agree on the type.
    return tsReplaceFailed(kind, match, font, user);
}
int afterReplacement(DPTLSelection*, void* user) {
    tsAfterReplacement(static_cast<ServerContext*>(user));
    return 0;
}

// A regular expression that does not compile is refused before any page
// is searched: 12 with the library's reason and the offset.
int checkRegex(const char* pattern) {
    // The expression is compiled just to test it and is dropped on return. A null pattern is
    // tested as an empty one.
    KVNRegex re(pattern ? pattern : "");
    if (re.ok()) return 0;
    return KVN_FAIL(KVN_ERR_SYNTAX, "Regular expression '%s': %s", pattern ? pattern : "",
                    re.error().c_str());
}

// The replace-info's request for one Replace element; its pointers into
// this frame are taken back by clear().
struct Request {
    // The replace-info gets pointers to these members, not copies, so a Request must live until
    // the replace pass has returned.
    DPColour fill{}, stroke{};
    std::string fontName, family;

    int fillFrom(ServerContext* ctx, EzxmlNode* to, DPReplaceInfo* info) {
        const char *name = nullptr, *fam = nullptr;
        // The colour pointers are passed by address, so the reader can change where they point.
        // Whatever they hold afterwards is what the info receives.
        DPColour* f = &fill;
        DPColour* s = &stroke;
        int fillNone = 0, strokeNone = 0, weight = -1;
        float size = 0;
        if (int rc = tsReadFontSettings(ctx, to, &name, &f, &fillNone, &s, &strokeNone, &size,
                                        &weight, &fam))
            return rc;
        // The names are copied into the members, so the info does not depend on how long the
        // reader's strings last.
        if (name) fontName = name;
        if (fam) family = fam;
        // The test is on the reader's pointer, not on the string, so a name that was not given
        // stays null and is not confused with an empty one.
        info->fontName = name ? fontName.c_str() : nullptr;
        info->fontFamily = fam ? family.c_str() : nullptr;
        info->fontStyle = weight;
        info->fontSize = size;
        // "None" is passed as a null colour together with the remove flag. A null colour without
        // the flag is a different request, so the two fields have to be set together.
        info->fillColour = fillNone ? nullptr : f;
        info->removeFill = fillNone;
        info->strokeColour = strokeNone ? nullptr : s;
        info->removeStroke = strokeNone;
        return 0;
    }
    static void clear(DPReplaceInfo* info) {
        // The info stays in the context after runReplace returns, so pointers to that call's
        // locals must not remain in it. The fitting settings are left in place: replaceTextPage
        // still looks at them after the replacing is done.
        info->text = nullptr;
        info->font = nullptr;
        info->fontName = info->fontFamily = nullptr;
        info->fillColour = info->strokeColour = nullptr;
        info->removeFill = info->removeStroke = 0;
        info->fontStyle = -1;
        info->fontSize = 0;
    }
};

int pageCallback(ServerContext* ctx, int32_t page, EzxmlNode* command, EzxmlNode* result,
                 void* user) {
    // The user pointer is the address of the local flag in replacePages, which chooses between
    // text and link targets.
    return replaceTextPage(ctx, page, command, result, *static_cast<int*>(user));
}

// Steps 1 to 7 of "Replace Text" and "Replace Hyperlinks".
int replacePages(ServerContext* ctx, EzxmlNode* command, EzxmlNode* result, int links) {
    if (!ctx->doc) return KVN_FAIL(KVN_ERR_NOT_READY, "No document open");
    // The command starts with a new info, so the fitting settings and counts of an earlier command
    // do not reach it. The free comes first because the context holds the sole pointer used here.
    dpReplaceInfoFree(ctx->replaceInfo);
    ctx->replaceInfo = dpReplaceInfoCreate();
    if (!ctx->replaceInfo) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    int32_t count = 0;
    dpDocGetFontList(kvnDocGetEngineDoc(ctx->doc), &count);
    kvnErrorTolerate("a document whose fonts cannot be listed is still searched");
    int32_t first = 0, last = 0;
    char restriction = 0;
    if (int rc = loadPageRange(ctx, command, &first, &last, &restriction)) return rc;
    ctx->makeSinglePara = uint8_t(tsChildBool(command, "MakeSinglePara", 0));
    dpSetForceGalleyMember(ctx->makeSinglePara);
    ctx->replaceGalley = nullptr;
    // replaceTextPage treats a non-empty fit list as a reason to keep a page's edits unwritten, so
    // entries from before this command are dropped first.
    if (ctx->fitList) kvnBufferReset(ctx->fitList);
    // Links are gathered for the whole document once, before the page loop starts, and not again
    // for each page.
    if (links && kvnDocGatherLinks(ctx->doc) != 0) return kvnErrorOr(KVN_ERR_INTERNAL);
    int flag = links;
    if (int rc = tsForEachPage(ctx, first, last, restriction, 0, 1, command, result, pageCallback,
                               &flag))
        return kvnErrorOr(rc);
    // setResultStatusOK is given just the context, so the command's own element has to be made
    // current before the call.
    ctx->currentResult = result;
    setResultStatusOK(ctx);
    return 0;
}

}  // namespace

bool parseFitting(EzxmlNode* element, DPAutofitParams* p) {
    EzxmlNode* fitting = element ? ezxml_child_named(element, "Fitting") : nullptr;
    if (!fitting || !p) return false;
    // From here on the settings start from their initial values, so elements that are absent keep
    // those. Without a Fitting element the function has already returned false and the caller's
    // settings are untouched.
    dpTLAutofitInitParams(p);
    if (EzxmlNode* shrink = ezxml_child_named(fitting, "Shrink")) {
        p->doShrink = 1;
        readScaled(shrink, p, &p->shrinkFonts, &p->shrinkLeading);
    }
    if (EzxmlNode* stretch = ezxml_child_named(fitting, "Stretch")) {
        p->doStretch = 1;
        readScaled(stretch, p, &p->stretchFonts, &p->stretchLeading);
    }
    // Each element sets its flag from its text and its limits from Min and Max.
    const struct {
        const char* name;
        int32_t* flag;
        int32_t *min, *max;
    } whole[] = {
        {"CharSpace", &p->doCharSpace, &p->minCharSpace, &p->maxCharSpace},
        {"WordSpace", &p->doWordSpace, &p->minWordSpace, &p->maxWordSpace},
    };
    // An absent element leaves both its flag and its limits alone. One that is present sets the
    // flag even when its text is empty, and then sets it to 0.
    for (const auto& w : whole) {
        if (EzxmlNode* e = ezxml_child_named(fitting, w.name)) {
            *w.flag = flagOf(e);
            intLimits(e, w.min, w.max);
        }
    }
    const struct {
        const char* name;
        int32_t* flag;
        float *min, *max;
    } real[] = {
        {"Leading", &p->doLeading, &p->minLeading, &p->maxLeading},
        {"ParaSpace", &p->doParaSpace, &p->minParaSpace, &p->maxParaSpace},
        {"FontSize", &p->doFontSize, &p->minFontSize, &p->maxFontSize},
    };
    // Leading and FontSize write the same limits as their namesakes under Shrink and Stretch, and
    // being read last they win. With Min="6" under Shrink and Min="8" here the result is 8; with
    // Min="0" here the 6 stays, because realLimits skips it.
    for (const auto& r : real) {
        if (EzxmlNode* e = ezxml_child_named(fitting, r.name)) {
            *r.flag = flagOf(e);
            realLimits(e, r.min, r.max);
        }
    }
    EzxmlNode* only = ezxml_child_named(fitting, "OnlyFitIfOverSet");
    // Absence is written as 0 explicitly, whatever the initial settings hold.
    p->onlyFitIfOverSet = only ? flagOf(only) : 0;
    // A name that is not in the list leaves the initial alignment and raises nothing, unlike Mode
    // below.
    if (const char* v = tsChildText(fitting, "VAlignment")) {
        if (is(v, "Center") || is(v, "Centre"))
            p->alignment = 'M';
        else if (is(v, "Top"))
            p->alignment = 'T';
        else if (is(v, "Bottom"))
            p->alignment = 'B';
        else if (is(v, "Full"))
            p->alignment = 'F';
        else if (is(v, "None"))
            p->alignment = 0;
    }
    // An unknown mode records an error but does not stop the reading, and the function still
    // returns true. A caller that cares has to clear the error slot before the call and look at it
    // afterwards, as loadFitting does.
    if (const char* mode = tsChildText(fitting, "Mode")) {
        if (is(mode, "Old"))
            p->fitting = 1;
        else if (is(mode, "Gentle"))
            p->fitting = 2;
        else if (is(mode, "Strong"))
            p->fitting = 3;
        else
            KVN_ERROR(KVN_ERR_SYNTAX, "Fitting mode - expected Old/Gentle/Strong - not '%s'", mode);
    }
    return true;
}

bool parseFittingIfAny(EzxmlNode* element, DPAutofitParams* params) {
    return params ? parseFitting(element, params) : false;
}

void loadFitting(ServerContext* ctx, EzxmlNode* element) {
    if (!element) return;
    // Runs first on the command and then on the Replace element, with the current value as the
    // default. MatchCase true on the command therefore holds for a Replace that does not mention
    // it, and a Replace that says false turns it off.
    ctx->wholeWords = tsChildBool(element, "WholeWords", ctx->wholeWords);
    ctx->matchCase = tsChildBool(element, "MatchCase", ctx->matchCase);
    ctx->useWildcards = uint8_t(tsChildBool(element, "UseWildcards", ctx->useWildcards));
    ctx->useRegExp = uint8_t(tsChildBool(element, "UseRegExp", ctx->useRegExp));
    ctx->forceReplace = uint8_t(tsChildBool(element, "Force", ctx->forceReplace));
    // This is applied on both passes. If the command asks for a regular expression and the Replace
    // element turns it off, case and whole-word matching start from 0 and count again only if that
    // element sets them.
    if (ctx->useRegExp) {
        // A regular expression says itself how it matches.
        ctx->matchCase = ctx->wholeWords = 0;
        ctx->useWildcards = 0;
    }
    const int align = alignmentNamed(tsChildText(element, "Alignment"));
    // The comparison includes 0, so "None" on a Replace element cancels an alignment given on the
    // command.
    if (align >= 0) ctx->replaceAlign = align;
    const int reflow = reflowNamed(tsChildText(element, "Reflow"));
    if (reflow >= 0) ctx->replaceReflow = reflow;
    // The presence of the element is enough; its text is not read.
    if (ezxml_child_named(element, "ReplaceProperties")) ctx->replaceProperties = 1;
    if (!ezxml_child_named(element, "Fitting") || !ctx->replaceInfo) return;
    // The block is allocated once and reused for later elements and pages. parseFitting starts
    // from the initial settings on each call, so a Fitting on the Replace element replaces that of
    // the command instead of adding to it.
    if (!ctx->replaceInfo->fitting) {
        ctx->replaceInfo->fitting = kvnMalloc(sizeof(DPAutofitParams), "loadFitting");
        if (!ctx->replaceInfo->fitting) {
            kvnErrorTolerate("without memory for them the fitting settings are left out");
            return;
        }
    }
    kvnErrorClear();  // the Mode check below reads the slot
    parseFitting(element, static_cast<DPAutofitParams*>(ctx->replaceInfo->fitting));
    if (kvnErrorCode() == KVN_ERR_SYNTAX) {
        // The fitting read so far stands; the command is told once, not
        // stopped (the options are read again for every page).
        if (!hasDetail(ctx->currentResult, kvnErrorText()))
            tsSetResultWarning(ctx, KVN_ERR_SYNTAX, kvnErrorText());
        kvnErrorClear();  // reported as a warning
    }
}

int runReplace(ServerContext* ctx, int32_t page, EzxmlNode* replace, int links, int docInfo) {
    // Needs the options that loadFitting has put into the context and a replace-info that already
    // exists. A page of -1 means no page: the search gets no page range and the match format no
    // engine page. If both links and docInfo are set, links wins.
    EzxmlNode* from = ezxml_child_named(replace, "From");
    if (!from) return KVN_FAIL(KVN_ERR_SYNTAX, "\"From\" missing from Replace Text Command");
    EzxmlNode* to = ezxml_child_named(replace, "To");
    if (!to) return KVN_FAIL(KVN_ERR_SYNTAX, "\"To\" missing from Replace Text Command");
    if (!ctx->doc || !ctx->replaceInfo) return KVN_FAIL(KVN_ERR_NOT_READY, "No document open");
    const char* fromText = tsChildText(from, "Text");
    const char* toText = tsChildText(to, "Text");
    KVNOwned<ichar, free> pattern(textOf(from));
    KVNOwned<ichar, free> replacement(textOf(to));
    // An element without Text passes on a null string, which is allowed. Text that is there but
    // has no converted string means the conversion failed, and going on would search for, or
    // insert, nothing.
    if ((fromText && !pattern) || (toText && !replacement))
        return KVN_FAIL(KVN_ERR_NO_MEMORY, "Out of memory in Replace Text Command");
    // Done before the find object exists, so a bad pattern returns with nothing to undo.
    if (ctx->useRegExp)
        if (int rc = checkRegex(fromText)) return rc;

    FindObject* find = kvnFindCreate(ctx->doc, pattern.get(), ctx->matchCase, ctx->wholeWords);
    if (!find) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    DPReplaceInfo* info = ctx->replaceInfo;
    // Covers the early returns below as well as the normal end. The two text buffers are declared
    // earlier and so are freed after this has run. The Request is declared later and is already
    // gone by then, which is fine because clear just overwrites the pointers and does not follow
    // them.
    KVN_ON_EXIT {
        kvnFindFree(find);
        Request::clear(info);
    };
    kvnFindSetWildcards(find, ctx->useWildcards);
    kvnFindSetRegExp(find, ctx->useRegExp);
    kvnFindSetFieldMode(find, ctx->tokenMode);
    kvnFindSetSkipSpaces(find, ctx->tokenMode == 1);
    kvnFindSetProgressCallback(find, tsFindProgress, ctx);
    if (page >= 0) kvnFindSetPageRange(find, page, page);

    // The match format.
    DPColour fillStore{}, strokeStore{};
    DPColour* fill = &fillStore;
    DPColour* stroke = &strokeStore;
    const char *fontName = nullptr, *family = nullptr;
    int fillNone = 0, strokeNone = 0, weight = -1;
    float size = 0;
    if (int rc = tsReadFontSettings(ctx, from, &fontName, &fill, &fillNone, &stroke, &strokeNone,
                                    &size, &weight, &family))
        return rc;
    // The format keeps the names (normalised in place) for the find's life.
    std::string matchFont = fontName ? fontName : "", matchFamily = family ? family : "";
    // Stays null for the document information pass, and also when the page has no loaded engine
    // page.
    DPPage* enginePage = nullptr;
    if (page >= 0 && kvnDocGetEngineDoc(ctx->doc))
        enginePage = dpDocGetLoadedPage(kvnDocGetEngineDoc(ctx->doc), page);
    // The names are passed as writable copies because they are normalised in place. A name that
    // was not given goes in as null, not as the empty string held in its copy.
    kvnFindSetFormat(enginePage, kvnFindGetFormat(find), fontName ? matchFont.data() : nullptr,
                     fill, fillNone, stroke, size, strokeNone, weight,
                     family ? matchFamily.data() : nullptr);
    kvnErrorClear();  // the format leaves nothing the replace would read as its own

    // The request.
    dpReplaceInfoClear(info);
    // The text is lent, not handed over: the local owner frees it, and clear removes the pointer
    // from the info on the way out.
    info->text = replacement.get();
    info->userData = ctx;
    info->warningCallback = failed;
    info->postReplace = afterReplacement;
    info->reflowMode = ctx->replaceReflow;
    info->align = ctx->replaceAlign;
    info->goAhead = ctx->forceReplace;
    info->charSpacingSet = info->wordSpacingSet = info->horizScaleSet = 0;
    Request request;
    // A failure here leaves through the exit block above, which also clears whatever fillFrom had
    // not reached.
    if (int rc = request.fillFrom(ctx, to, info)) return rc;

    // The document information pass reports no counts, so both stay 0 and its log line reads 0
    // replaced and 0 skipped.
    int32_t found = 0, replaced = 0;
    int rc = 0;
    if (links) {
        rc = kvnFindReplaceLinks(find, info, &found, &replaced);
    } else if (docInfo) {
        rc = kvnFindReplaceDocInfo(find, info);
    } else {
        rc = kvnFindReplaceAll(find, info);
        found = kvnFindGetCount(find);
        replaced = dpReplaceInfoGetCount(info);
    }
    if (rc) {
        rc = kvnErrorOr(rc);
        if (rc == KVN_ERR_BAD_EXPRESSION) {
            // The link and information passes name a pattern that does not
            // compile as any other pass does.
            std::string reason = kvnErrorText();
            // The reason is copied first because KVN_FAIL records its message in the same error
            // state that kvnErrorText reads. The code changes as well, so callers see the same one
            // that checkRegex gives.
            rc = KVN_FAIL(KVN_ERR_SYNTAX, "Regular expression '%s': %s", fromText ? fromText : "",
                          reason.c_str());
        }
        if (ctx->log)
            kvnLogWrite(ctx->log, "Error during search & replace page %d in %s - %s", int(page),
                        kvnDocGetPath(ctx->doc) ? kvnDocGetPath(ctx->doc) : "", kvnErrorText());
        return rc;
    }
    // Skipped is the difference of the two counts: 5 found and 3 replaced logs 2 skipped.
    if (ctx->log)
        kvnLogWrite(ctx->log, "Replaced %d occurences, skipped %d", int(replaced),
                    int(found - replaced));
    return 0;
}

int replaceTextPage(ServerContext* ctx, int32_t page, EzxmlNode* command, EzxmlNode*, int links) {
    KVNPage* p = kvnDocGetPage(ctx->doc, page);
    if (!p) return kvnErrorOr(KVN_ERR_RANGE);
    // Pairs with kvnDocGetPage and covers the returns below, including a failed Replace in the
    // middle of the loop.
    KVN_ON_EXIT { kvnPageRelease(p); };
    // Edits of earlier commands may hold more than the content shows.
    const bool editedBefore = dpPageGetEditCount(kvnPageGetEnginePage(p)) != 0;
    // The edit count was read before this point on purpose: once the replacing has begun, older
    // edits could no longer be told from new ones.
    if (int rc = kvnPageBeginEdit(p, nullptr)) return kvnErrorOr(rc);
    for (EzxmlNode* r = ezxml_child_named(command, "Replace"); r; r = r->next) {
        resetOptions(ctx);
        loadFitting(ctx, command);
        loadFitting(ctx, r);
        // The first failure ends the page: later Replace elements are not run, and the edits made
        // so far are not written here.
        if (int rc = runReplace(ctx, page, r, links, 0)) return kvnErrorOr(rc);
    }
    // The page's edits go into its content stream now, so that its display
    // list and text lines are freed with the page rather than held until
    // the block is saved. Galleys given fitting, or waiting in the fit list,
    // keep their page: later steps of the job fit them again.
    if (editedBefore || (ctx->replaceInfo && ctx->replaceInfo->fitting) ||
        (ctx->fitList && kvnBufferGetLength(ctx->fitList) > 0))
        return 0;
    int written = 0;
    // The call needs somewhere to report whether it wrote, but the answer is not used. A failure
    // is not passed on, since the edits remain for the save.
    if (dpPageWriteEdits(kvnPageGetEnginePage(p), &written))
        kvnErrorTolerate("a page whose content cannot be written now is written by the save");
    return 0;
}

int tsReplaceText(ServerContext* ctx, EzxmlNode* command, EzxmlNode* result) {
    // The page pass comes first and also creates the replace-info that the loop below goes on
    // using; if it fails, the document information is not touched.
    if (int rc = replacePages(ctx, command, result, 0)) return rc;
    // The document information is searched once per Replace element that
    // asks for it (on itself or on the command): searched once per page, a
    // replacement holding its own pattern would grow on every pass.
    for (EzxmlNode* r = ezxml_child_named(command, "Replace"); r; r = r->next) {
        // The options have to be built again, because the page pass leaves those of the last
        // Replace element on the last page in the context.
        resetOptions(ctx);
        loadFitting(ctx, command);
        loadFitting(ctx, r);
        if (!ctx->replaceProperties) continue;
        if (int rc = runReplace(ctx, -1, r, 0, 1)) return kvnErrorOr(rc);
    }
    ctx->currentResult = result;
    return 0;
}

int tsReplaceHyperlinks(ServerContext* ctx, EzxmlNode* command, EzxmlNode* result) {
    // ReplaceProperties has no effect here: the option is read along with the others, but the page
    // pass does not act on it.
    return replacePages(ctx, command, result, 1);
}

int tsReplaceProperties(ServerContext* ctx, EzxmlNode* command, EzxmlNode* result) {
    if (!ctx->doc) return KVN_FAIL(KVN_ERR_NOT_READY, "No document open");
    // There is no page pass here, so the part of replacePages that sets up a new info is repeated.
    // runReplace refuses to work without one.
    dpReplaceInfoFree(ctx->replaceInfo);
    ctx->replaceInfo = dpReplaceInfoCreate();
    if (!ctx->replaceInfo) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    ctx->replaceGalley = nullptr;
    // The Replace elements are applied here whether or not they ask for ReplaceProperties, which
    // tsReplaceText does require.
    for (EzxmlNode* r = ezxml_child_named(command, "Replace"); r; r = r->next) {
        resetOptions(ctx);
        loadFitting(ctx, command);
        loadFitting(ctx, r);
        if (int rc = runReplace(ctx, -1, r, 0, 1)) return kvnErrorOr(rc);
    }
    ctx->currentResult = result;
    if (ctx->templateData) setResultStatusOK(ctx);
    return 0;
}
