// Zip extraction: every entry of an archive into a destination directory,
// read with minizip. Entries never land outside the destination: unsafe
// names are refused, folders are walked without following links, and each
// file is written to a temporary file in its folder and renamed over its name
// (an existing file or link is replaced, never followed). The process's
// working directory is left alone.
#pragma once

// Extracts every entry, creating the destination and folders as needed.
// 0 when every entry was extracted; 5 when the archive cannot be opened (or
// no path is given) or an entry's file cannot be created (that entry is
// skipped, the rest go on); 6 when an entry's name is refused (absolute,
// drive prefix, "..", NUL, 256 bytes or more; skipped too); 11 when the
// archive cannot be read or an entry fails while being extracted (unreadable,
// encrypted, a short write, a bad CRC: the extraction ends there, a file with
// a bad CRC stays); or the code kvnMakePath gave for the destination. The
// error slot names the entry; with several failures the result is the first
// skip, unless an entry ended the extraction.
int kvnUnzipFile(const char* archive, const char* destination);
