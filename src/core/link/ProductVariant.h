#pragma once
// Which receiver model this build serves, read from the application title.
#include <QString>

// 0 none recognised, 1 IR, 2 KQ24, 3 920D, 4 ENOC. Fixed while the main
// window is created; only read afterwards.
extern int ProductVariant;

// The first model code found anywhere in the caption, in the order "IR",
// "KQ24", "920D", "ENOC" (case-sensitive); 0 when none is.
int ProductVariantOf(const QString& caption);

// The application title of a build for `modelCode`: "KOSTEL V-SERLNK-KQ24 Tool".
QString ApplicationTitleFor(const QString& modelCode);

// The model name a build shows and names its device files with: "KQ24",
// "920D", "EnOcean" for the variants 2, 3, 4; "None" for any other.
QString ModelNameOf(int productVariant);

// The model code of a product variant, as the receiver's version reply and
// the application title spell it: "IR", "KQ24", "920D", "ENOC"; empty for 0.
QString ModelCodeOf(int productVariant);
