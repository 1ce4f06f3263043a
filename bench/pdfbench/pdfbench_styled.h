// The commands that write a document through a style (export, epub): the
// runway with its configuration, the style with its character map and
// picture style, the output encoding the map names, the document opened
// with the configuration's features; and the page output they share.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "bench/pdfbench/pdfbench_runwaydoc.h"
#include "global/text/ichar.h"

struct KVNOutputMap;
struct KVNPrefs;
struct PicStyle;
struct StyleObject;

class PbStyledDoc {
public:
    PbStyledDoc() = default;
    ~PbStyledDoc();
    PbStyledDoc(const PbStyledDoc&) = delete;
    PbStyledDoc& operator=(const PbStyledDoc&) = delete;

    // The runway alone (a command may store values first); false after
    // printing why.
    bool makeRunway() { return opened.makeRunway(); }
    // The configuration (none without a path) and the style: its CHAR MAP as
    // the output map, its IMAGE STYLE as the picture style (the defaults
    // without one), its CSS STYLE; the process's output encoding follows the
    // map until this record goes. False after printing "PATH error=CODE
    // message".
    bool loadStyle(const char* configPath, const char* stylePath);
    // Opens the file with the configuration's feature words and `extra`
    // features added; the path macros name it. False after printing why.
    bool open(const char* path, const std::vector<ichar>& password, uint32_t extra);

    PbRunwayDoc opened;
    KVNPrefs* config = nullptr;
    KVNPrefs* stylePrefs = nullptr;
    StyleObject* style = nullptr;
    KVNOutputMap* map = nullptr;
    PicStyle* pictures = nullptr;

private:
    bool escapeSaved_ = false;
    uint32_t escapeMode_ = 0;
    char escapeStart_[20] = "";
    char escapeEnd_[20] = "";
};

// What `write` writes to the runway's nozzles goes to OUT, replaced only
// when it answers 0; its answer.
int pbWriteToFile(Runway* runway, const char* out, const std::function<int()>& write);
// Whether each page becomes one grid table before it is written, and
// whether its pictures take cells too.
struct PbCellOptions {
    bool cells = false;
    bool pictures = false;
};
// DOCUMENT's Start, zone 0 of pages first..last (from 1) in reading order,
// DOCUMENT's End, through the style into the runway's nozzles; 0 or the
// first failure's code.
int pbWriteDocumentPages(KVNDoc* doc, StyleObject* style, int32_t first, int32_t last,
                         PbCellOptions cells);
