// EPUB 2 packages: the fixed package files (mimetype, the container and the
// OPF with its manifest and spine) written into a build folder that already
// holds the book's content, navigation, style sheet and pictures, the folder
// zipped into the package, the thread index and the content file of an
// article-thread book.
//
// Template texts are expanded for the document. The container and OPF go
// through a map that escapes &, <, > and " whatever the style's map, so
// document values (a Title "A & B") keep the XML well formed; the names of
// the package and folder follow the file-name rule of expanded names
// (document text cannot name folders, no ".." component).
#pragma once

#include <cstdint>

#include "global/text/ichar.h"

struct KVNDoc;
struct KVNProgress;
struct KVNRange;
struct KVNZip;
struct PicStyle;
struct StyleObject;

// Writes the package: the folder (made with its parents when missing) gets
// "mimetype", "META-INF/container.xml" and "OPS/[CLEAN_FILENAME].opf", whose
// manifest lists the ncx, the content, the style sheet (when the style's CSS
// path is set and not "NONE") and, with an image template, one item per
// picture (of the listed threads in thread mode, else of the pages of the
// ranges, clamped to the last page), pictures whose names expand alike once.
// Then the folder's files are zipped into the package, "mimetype" first and
// stored. With `removeFolder` the folder is deleted after a complete
// package, only when this call made it. 0 or the error code: an expansion's,
// 13/6 for names, 16 for a package file that cannot be made, 5 for a
// package that cannot be opened, 22 "error in saving %s to zipfile" for a
// file that cannot be added (no package is left then).
int kvnEpubWrite(KVNDoc* doc, StyleObject* style, PicStyle* picStyle, const ichar* packageTemplate,
                 const ichar* imageTemplate, const ichar* folderTemplate, float progressAmount,
                 int removeFolder, int threadMode, const KVNRange* ranges, int32_t threadCount,
                 const int32_t* threads, KVNProgress* progress);
// The thread index: BOOKMARKS Start and Tree Start, for each listed thread
// Entry Start, Bookmark Src Start (TARGET writes article_NN), its Title,
// Bookmark Src End and Entry End, then Tree End and End, in UTF-8. 0, or 5
// "Failed to open %s", or the expansion's error.
int epubWriteThreadIndex(const char* path, KVNDoc* doc, StyleObject* style, int32_t threadCount,
                         const int32_t* threads);
// The template expanded for the document through the style's map, written
// to a new file in UTF-8; 0, the expansion's error, or 16 "Failed to create
// '%s'. %s".
int epubWriteTextFile(const char* path, KVNDoc* doc, StyleObject* style, const char* text);
// The book body of an article-thread book: DOCUMENT's Start, each listed
// thread through kvnDocOutputThread, DOCUMENT's End, into the file (replaced
// only when all of it was written). 0 or the first failure's code.
int epubWriteContent(const char* path, KVNDoc* doc, StyleObject* style, int32_t threadCount,
                     const int32_t* threads);
// Zips the folder into the package: "mimetype" stored, then the OPS and
// META-INF trees deflated (links are not followed; the package itself and
// its temporary file are never added). 0, 5 "Could not open %s", or 22;
// on 22 the package is not made.
int epubZipPackage(const char* packagePath, const char* folder, KVNProgress* progress, float step);
int epubZipTree(KVNZip* zip, const char* folder, const char* packagePath, const char* prefix,
                KVNProgress* progress, float step);
// Deletes a build folder and everything in it, never through a symbolic
// link and never "", "/" or a folder that resolves to "/"; 0, 24 for such
// a path, or the deletion's error.
int epubRemoveBuildFolder(const char* folder);
