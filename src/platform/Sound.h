#pragma once
// Result sounds. The tool names its sounds by the wave-file names the
// receiver's operators know ("chimesW10.wav", "notify.wav", ...); here they
// become freedesktop sound-theme events. Playing never blocks and never fails
// loudly: without a sound system the tool is simply quiet.
#include <QString>
#include <QStringList>
#include <memory>

class SoundPlayer {
  public:
    virtual ~SoundPlayer() = default;
    virtual void play(const QString& name) = 0;
};

// Records the names instead of playing them (tests).
class RecordingSoundPlayer : public SoundPlayer {
  public:
    void play(const QString& name) override { played.append(name); }
    QStringList played;
};

namespace Sound {
// Plays asynchronously through the current player.
void play(const QString& name);
// The freedesktop event id a name maps to ("chimesW10.wav" -> "complete", ...).
QString eventFor(const QString& name);
// Replaces the player (tests install a recorder); nullptr restores the system one.
void setPlayer(std::unique_ptr<SoundPlayer> player);
SoundPlayer& player();
}  // namespace Sound
