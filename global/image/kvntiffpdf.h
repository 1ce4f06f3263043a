// TIFF files into PDF files: one page per TIFF page, each showing exactly
// the page's pixels at the size its resolution gives it. The engine uses it
// for TIFF images the plain reader (kvntiff.h) does not carry. Group 4,
// Deflate and JPEG data are passed through where the PDF filters can carry
// them; anything else is decoded and written uncompressed (one-bit pages as
// Group 4).
#pragma once

// 0 on success, 1 on failure (callers test for non-zero). The PDF is written
// beside `pdfPath` and takes its name only when complete: a failure leaves
// no output and an existing file untouched. Failures are recorded in the
// error slot as 67 with the reason.
int kvnTIFFToPDF(const char* tiffPath, const char* pdfPath);
