/*
 * Maps a caption to a variant number and that number back to names and codes; the two code tables
 * and the switch must agree on the numbering.
 */
#include "core/link/ProductVariant.h"

int ProductVariant = 0;

int ProductVariantOf(const QString& caption) {
    static const char* const kCodes[] = {"IR", "KQ24", "920D", "ENOC"};
    // The table position gives the variant: "920D" sits at i = 2, so it returns 3.
    for (int i = 0; i < 4; ++i)
        if (caption.contains(QLatin1String(kCodes[i]), Qt::CaseSensitive)) return i + 1;
    return 0;
}

QString ApplicationTitleFor(const QString& modelCode) {
    return QStringLiteral("KOSTEL V-SERLNK-") + modelCode + QStringLiteral(" Tool");
}

QString ModelNameOf(int productVariant) {
    switch (productVariant) {
        case 2:
            return QStringLiteral("KQ24");
        case 3:
            return QStringLiteral("920D");
        case 4:
            return QStringLiteral("EnOcean");
        default:
            return QStringLiteral("None");
    }
}

QString ModelCodeOf(int productVariant) {
    // The empty entry at 0 lets the variant index directly, without the shift by one used above.
    static const char* const kCodes[] = {"", "IR", "KQ24", "920D", "ENOC"};
    // The range check keeps a value such as 5 from reading past the table.
    return productVariant >= 1 && productVariant <= 4 ? QString::fromLatin1(kCodes[productVariant])
                                                      : QString();
}
