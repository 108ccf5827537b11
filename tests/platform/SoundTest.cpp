/*
 * Checks how wave file names map to sound theme events, and that Sound::play hands its names,
 * unchanged and in order, to the player installed with setPlayer. That player is shared state, so
 * the second test takes its recorder out again at the end.
 */
#include <gtest/gtest.h>

#include "platform/Sound.h"

namespace {

TEST(Sound, WaveNamesMapToSoundThemeEvents) {
    const struct {
        const char* name;
        const char* event;
    } cases[] = {
        {"chimesW10.wav", "complete"},
        {"chimes.wav", "complete"},
        {"notify.wav", "dialog-information"},
        {"notifyW10.wav", "message-new-instant"},
        {"chord.wav", "dialog-error"},
        {"CHORD.WAV", "dialog-error"},
        {"C:\\Windows\\Media\\chimes.wav", "complete"},
        {"/usr/share/sounds/notify.wav", "dialog-information"},
        {"ding.wav", "bell"},
        {"notify", "bell"},
        {"", "bell"},
    };
    // "notify" gives "bell" while "notify.wav" does not: the extension is part of the match.
    for (const auto& c : cases) EXPECT_EQ(Sound::eventFor(c.name), c.event) << c.name;
}

TEST(Sound, PlayGoesToTheInstalledPlayer) {
    auto recorder = std::make_unique<RecordingSoundPlayer>();
    RecordingSoundPlayer* rec = recorder.get();
    Sound::setPlayer(std::move(recorder));
    Sound::play("chord.wav");
    Sound::play("chimesW10.wav");
    EXPECT_EQ(rec->played, QStringList({"chord.wav", "chimesW10.wav"}));

    // rec must not be used from here on, since the recorder's ownership went to Sound.
    Sound::setPlayer(nullptr);
    EXPECT_EQ(dynamic_cast<RecordingSoundPlayer*>(&Sound::player()), nullptr);
}

}  // namespace
