/*
 * Checks how a caption text is mapped to a variant number, 0 when no code is found in it, and that
 * the titles built for the four codes map back to the same number.
 */
#include <gtest/gtest.h>

#include "core/link/ProductVariant.h"

TEST(ProductVariant, FirstCodeInTestOrderWins) {
    struct {
        const char* caption;
        int variant;
    } cases[] = {
        {"KOSTEL V-SERLNK-KQ24 Tool  [ Ver.210810 ]", 2},
        {"KOSTEL V-SERLNK-IR Tool  [ Ver.210810 ]", 1},
        {"KOSTEL V-SERLNK-920D Tool", 3},
        {"KOSTEL V-SERLNK-ENOC Tool", 4},
        {"KQ24 and IR", 1},   // "IR" is tested first
        {"FIRMWARE", 1},      // anywhere, also inside a word
        {"ir kq24 enoc", 0},  // case-sensitive
        {"KOSTEL V-SERLNK Tool  [ Ver.210810 ]", 0},
        {"Tool [ Ver.920D ]", 3},  // the version label takes part
    };
    for (const auto& c : cases) EXPECT_EQ(ProductVariantOf(c.caption), c.variant) << c.caption;
}

TEST(ProductVariant, TitleOfEachBuild) {
    EXPECT_EQ(ApplicationTitleFor("KQ24"), "KOSTEL V-SERLNK-KQ24 Tool");
    // The title must add no text that an earlier test would match, or a build would be taken for
    // another variant.
    for (const char* code : {"IR", "KQ24", "920D", "ENOC"})
        EXPECT_EQ(ProductVariantOf(ApplicationTitleFor(code)), ProductVariantOf(QString(code)));
}
