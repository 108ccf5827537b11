#pragma once
// The receiver and its boot loader: what they answer to each command line and
// what they keep. Knows nothing of the terminal or of time; it hands its
// answers and its delayed actions to the Wire it is given.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "Options.h"
#include "State.h"

namespace sim {

class Wire {
  public:
    virtual ~Wire() = default;
    // Bytes to send now, in answer to the line being handled.
    virtual void send(std::string bytes) = 0;
    // Runs `action` this much later; the result identifies it for cancel().
    virtual int after(std::chrono::milliseconds delay, std::function<void()> action) = 0;
    virtual void cancel(int id) = 0;
};

class Receiver {
  public:
    // `faults` is read at the moment each fault could apply, so it may be
    // changed while the receiver runs.
    Receiver(Model model, const LineParams& line, Wire& wire, const Faults& faults);

    // One command line, without its framing.
    void handle(const std::string& line);
    // A line whose framing was wrong.
    void refuse();

    // The boot loader's time to write a block before it acknowledges it.
    void setFlashWriteTime(std::chrono::milliseconds perBlock) { flashWrite_ = perBlock; }
    // The image lines the next download is compared with (up to its end
    // record); empty: nothing to compare.
    void expectImage(std::vector<std::string> lines) { expected_ = std::move(lines); }
    // A data record that writes to a page the boot loader did not erase
    // (or beyond the flash) fails the download, as a real flash write would.
    void setStrictErase(bool on) { strictErase_ = on; }

    const ReceiverState& state() const { return state_; }

  private:
    void sendLine(const std::string& text);
    void ack();
    std::string versionReply() const;
    std::string radioReport() const;
    std::string deviceRecord(int slot) const;
    std::string channelHex() const;
    void clearSetupSteps();

    void restart();
    void keyCode(const std::string& line);
    void linkParams(const std::string& line);
    void irCode(const std::string& line);
    void setupStep(const std::string& line);
    void radio(const std::string& line);
    void device(const std::string& line);
    void pairDevice();
    bool validChannel(int channel) const;

    void loaderLine(const std::string& line);
    void loaderReset();
    void announceLoader();
    void imageLine(const std::string& line);

    ReceiverState state_;
    Wire& wire_;
    const Faults& faults_;

    bool downloadArmed_ = false;  // "DNL:on" seen: the next reset starts the boot loader
    bool awaitChannel_ = false;   // "Setup:RFRCH" seen: the next "RFch:" moves a remote
    int pairingTimer_ = 0;
    int resetTimer_ = 0;
    int nextRemote_ = 1;  // numbers the remotes that pair without a given id

    enum class LoaderStep { Announced, Receiving, Failed, Complete };
    LoaderStep loaderStep_ = LoaderStep::Announced;
    int imageLines_ = 0;  // image lines since "AckLno:"
    std::chrono::milliseconds flashWrite_{0};
    std::vector<std::string> expected_;
    bool strictErase_ = false;
    // Where the next data record lands: the base of the last address record,
    // and whether it is a segment (whose offsets wrap at 64 KiB).
    uint32_t base_ = 0;
    bool segmented_ = false;
};

}  // namespace sim
