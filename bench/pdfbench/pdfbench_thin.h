// What the image commands of pdfbench share.
#pragma once

struct DPPage;
struct DPVisObj;

// The page's n-th image object in paint order (1 first), or none.
DPVisObj* pbNthImage(DPPage* page, long n);
