#include "Substitute.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <vector>

#include "Terminal.h"

namespace sim {

namespace {

const std::string kRefusal = "ERR\x15";

// A hang-up after an answer waits until the tool has read it, looking this
// long after the last write (the terminal hands bytes on asynchronously) and
// giving up waiting after kHangupWait.
constexpr auto kSettle = std::chrono::milliseconds(5);
constexpr auto kHangupWait = std::chrono::seconds(1);

// Line noise: bytes of every kind except those that end a line or
// acknowledge, so that the tool sees one unreadable line and no answer.
std::string garbage() {
    std::string g;
    uint32_t x = 0x2545F491u;
    while (g.size() < 24) {
        x = x * 1664525u + 1013904223u;
        char c = static_cast<char>(x >> 24);
        if (c == 0x03 || c == 0x06 || c == 0x0A || c == 0x0D || c == 0x15) continue;
        g += c;
    }
    return g;
}

// The lines of a HEX file up to its end record, cut at CR LF, CR or LF.
std::vector<std::string> imageLines(const std::string& bytes) {
    std::vector<std::string> lines;
    size_t i = 0;
    while (i < bytes.size()) {
        size_t stop = bytes.find_first_of("\r\n", i);
        if (stop == std::string::npos) stop = bytes.size();
        lines.push_back(bytes.substr(i, stop - i));
        // A record without data bytes starts with ":00"; it is kept and what follows is ignored.
        // An address record, ":02...", does not match.
        if (lines.back().rfind(":00", 0) == 0) break;
        i = stop;
        if (i < bytes.size())
            i += (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ? 2 : 1;
    }
    return lines;
}

std::string timestamp() {
    auto now = std::chrono::system_clock::now();
    std::time_t secs = std::chrono::system_clock::to_time_t(now);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()) % 1000;
    std::tm tm{};
    localtime_r(&secs, &tm);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", tm.tm_hour, tm.tm_min, tm.tm_sec,
                  static_cast<int>(ms.count()));
    return buf;
}

}  // namespace

// The receiver gets faults_ by reference, so what setFaults() stores later reaches it without a
// further call. The line starts with no parity, one stop bit and RTS off.
Substitute::Substitute(Options options, LogSink log)
    : options_(std::move(options)),
      faults_(options_.faults),
      reader_(options_.framing),
      receiver_(options_.model, LineParams{options_.bps, "NONE", 1, false}, *this, faults_) {
    if (log) {
        log_ = std::move(log);
    } else if (options_.verbose) {
        log_ = [](const std::string& line) {
            std::fprintf(stderr, "%s\n", line.c_str());
            std::fflush(stderr);
        };
    }
}

// The worker must be joined before the descriptors close, or it could poll a number the process
// has since reused.
Substitute::~Substitute() {
    stop();
    for (int* fd : {&master_, &slave_, &wake_[0], &wake_[1]}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
}

// The image is read before the terminal and its link exist, so a bad path leaves nothing behind,
// and the thread starts last because run() uses all that is set up here. If the pipe fails,
// stop(), called by the destructor, takes the link away.
bool Substitute::start(std::string* error) {
    auto fail = [&](const char* what) {
        if (error) *error = std::string(what) + ": " + std::strerror(errno);
        return false;
    };
    receiver_.setFlashWriteTime(std::chrono::milliseconds(options_.flashWriteMs));
    receiver_.setStrictErase(options_.strictErase);
    if (!options_.expectImage.empty()) {
        std::FILE* file = std::fopen(options_.expectImage.c_str(), "rb");
        if (!file) return fail("cannot read the expected image");
        std::string bytes;
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, file)) > 0) bytes.append(buf, n);
        std::fclose(file);
        receiver_.expectImage(imageLines(bytes));
    }
    if (!openTerminal(error) || !placeLink(error)) return false;
    if (pipe2(wake_, O_NONBLOCK | O_CLOEXEC) != 0) return fail("cannot create a pipe");
    {
        std::lock_guard lock(mu_);
        updateSpeed();
        log("V-SERLNK-" + std::string(modelName(options_.model)) + " substitute on " + slavePath_ +
            (options_.pace ? ", paced" : ""));
    }
    thread_ = std::thread([this] { run(); });
    return true;
}

bool Substitute::openTerminal(std::string* error) {
    if (!options_.socket.empty()) return connectSocket(error);
    if (OpenTerminalPair(&master_, &slave_, &slavePath_)) return true;
    if (error) *error = std::string("cannot open a pseudo-terminal: ") + std::strerror(errno);
    return false;
}

// The far end of the line is whoever serves the socket (QEMU's chardev): the
// connection is the cable, the socket's path the port's name.
bool Substitute::connectSocket(std::string* error) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string& path = options_.socket;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) {
        const int err = errno;
        if (fd >= 0) ::close(fd);
        if (error) *error = "cannot connect to " + path + ": " + std::strerror(err);
        return false;
    }
    master_ = fd;
    slave_ = -1;
    slavePath_ = path;
    return true;
}

// Bytes written that the far end has not read yet: on a terminal what waits
// in the slave, on a socket what waits in the connection.
bool Substitute::unreadByFarEnd() const {
    int unread = 0;
    if (slave_ >= 0) return ::ioctl(slave_, FIONREAD, &unread) == 0 && unread > 0;
    return ::ioctl(master_, TIOCOUTQ, &unread) == 0 && unread > 0;
}

// The link is made under a hidden name beside it and renamed into place, so
// whoever follows the folder never sees a half-made or missing link while it
// is replaced. Anything at the path that is no symbolic link is left alone.
bool Substitute::placeLink(std::string* error) {
    if (options_.link.empty()) return true;
    const std::string& link = options_.link;
    struct stat st {};
    if (::lstat(link.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
        if (error) *error = link + " exists and is no symbolic link: left alone";
        return false;
    }
    const size_t slash = link.rfind('/');
    const std::string folder =
        slash == std::string::npos ? std::string() : link.substr(0, slash + 1);
    const std::string temp =
        folder + "." + link.substr(folder.size()) + "." + std::to_string(::getpid()) + ".new";
    ::unlink(temp.c_str());
    if (::symlink(slavePath_.c_str(), temp.c_str()) != 0 ||
        ::rename(temp.c_str(), link.c_str()) != 0) {
        if (error) *error = "cannot make the link " + link + ": " + std::strerror(errno);
        ::unlink(temp.c_str());
        return false;
    }
    log("link " + link + " -> " + slavePath_);
    return true;
}

// Only a link that still leads to this terminal is ours to take away.
void Substitute::removeLink() {
    if (options_.link.empty() || slavePath_.empty()) return;
    char target[4096];
    const ssize_t n = ::readlink(options_.link.c_str(), target, sizeof target);
    if (n > 0 && std::string(target, size_t(n)) == slavePath_) ::unlink(options_.link.c_str());
}

std::string Substitute::slavePath() const {
    std::lock_guard lock(mu_);
    return slavePath_;
}

void Substitute::setReplugSink(std::function<void(const std::string&)> sink) {
    std::lock_guard lock(mu_);
    replugSink_ = std::move(sink);
}

// Copied under one lock, so the parts belong together: the worker lets go of mu_ in poll and
// around the replug sink, not while it handles a line.
Snapshot Substitute::snapshot() const {
    std::lock_guard lock(mu_);
    Snapshot s;
    s.receiver = receiver_.state();
    s.received = received_;
    s.sent = sent_;
    s.lines = lines_;
    s.hungUp = hungUp_;
    return s;
}

void Substitute::setFaults(const Faults& faults) {
    {
        std::lock_guard lock(mu_);
        faults_ = faults;
    }
    wake();
}

void Substitute::hangUp() {
    {
        std::lock_guard lock(mu_);
        hangupNow_ = true;
    }
    wake();
}

// `lines` is a total since the start, not a number of further lines. The condition is tested again
// after each pass of run(); false means the time ran out first.
bool Substitute::waitQuiet(uint64_t lines, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, timeout, [&] { return lines_ >= lines && quiet(); });
}

// May be called again, as a joined thread is skipped. Not to be called on the worker's own thread,
// for instance from a sink: it would wait for itself.
void Substitute::stop() {
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
    }
    if (thread_.joinable()) {
        wake();
        thread_.join();
    }
    std::lock_guard lock(mu_);
    if (master_ >= 0) removeLink();  // a hung-up terminal's link is gone already
}

// Needs mu_. A planned replug does not count as work, so a hung-up terminal is quiet; an endless
// flood is not.
bool Substitute::quiet() const {
    return timers_.empty() && wire_.empty() && !hangupPending_ && flooding_ == Flood::None;
}

void Substitute::wake() {
    if (wake_[1] >= 0) {
        char c = 1;
        [[maybe_unused]] ssize_t n = ::write(wake_[1], &c, 1);  // a full pipe wakes as well
    }
}

// The worker calls this with mu_ held, so a log sink must not call methods that take the lock.
void Substitute::log(const std::string& text) {
    if (log_) log_(timestamp() + " " + text);
}

// The pacing follows the receiver's line parameters, which change when it
// restarts after "Bps:".
void Substitute::updateSpeed() {
    const LineParams& line = receiver_.state().line;
    if (byteTime_.count() != 0 && line == pacedFor_) return;
    bool changed = byteTime_.count() != 0;
    pacedFor_ = line;
    // At 115200 bit/s with no parity and one stop bit a byte is 10 bits: 10^9 * 10 / 115200 =
    // 86805 ns. The 64-bit factor keeps the product from overflowing; the rate must not be zero.
    byteTime_ = std::chrono::duration_cast<Clock::duration>(
        std::chrono::nanoseconds(1'000'000'000LL * line.bitsPerByte() / line.rate));
    in_.setByteTime(byteTime_);
    if (changed) {
        log("line now " + std::to_string(line.rate) + " bit/s, parity " + line.parity + ", " +
            std::to_string(line.stopBits) + " stop bit(s), RTS " + (line.rts ? "on" : "off"));
    }
}

// Holds mu_ except in poll and in the replug sink. Requests and due timers come before writing, so
// what they queue can go out in the same pass.
void Substitute::run() {
    std::unique_lock lock(mu_);
    while (!stopping_) {
        Clock::time_point now = Clock::now();
        if (hangupNow_) {
            hangupNow_ = false;
            closeTerminal("hung up on request");
        }
        if (replugAt_ && now >= *replugAt_) replug();
        runTimers(now);
        if (master_ >= 0) writeMaster(now);
        hangUpWhenTaken(now);
        changed_.notify_all();

        // Sleep in poll until a byte can move, a timer is due or someone
        // outside asks for something.
        std::optional<Clock::time_point> deadline;
        if (!timers_.empty()) deadline = timers_.begin()->first;
        auto until = [&](Clock::time_point t) {
            if (!deadline || t < *deadline) deadline = t;
        };
        if (replugAt_) until(*replugAt_);
        pollfd fds[2] = {{wake_[0], POLLIN, 0}, {master_, 0, 0}};
        nfds_t count = 1;
        if (master_ >= 0) {
            count = 2;
            // While the pace forbids a read, POLLIN is left out: bytes already waiting would make
            // poll return at once, over and over. The time of the next read becomes a deadline
            // instead.
            if (!options_.pace || inIdle_ || now >= in_.readyAt()) {
                fds[1].events |= POLLIN;
            } else {
                until(in_.readyAt());
            }
            if (wire_.empty()) {
                if (hangupPending_) until(lastWrite_ + kSettle);
            } else if (outBlocked_) {
                fds[1].events |= POLLOUT;
            } else if (options_.pace) {
                until(out_.readyAt());
            }
        }
        int timeout = -1;
        if (deadline) {
            // Rounded up, as 0.4 ms cut to 0 would make the loop spin until the deadline. A past
            // deadline gives 0; one beyond a minute wakes the loop early to work it out again.
            auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - now).count();
            timeout = static_cast<int>(std::clamp<long long>(left, 0, 60'000));
        }
        lock.unlock();
        int ready = ::poll(fds, count, timeout);
        // Saved now because taking the lock could change errno.
        int pollErrno = errno;
        lock.lock();
        if (ready < 0 && pollErrno != EINTR) {
            log(std::string("poll failed: ") + std::strerror(pollErrno));
            break;
        }
        // The pipe is emptied, since a byte left in it would end the next poll at once. It is
        // non-blocking, so the reading stops when nothing is left.
        if (fds[0].revents & POLLIN) {
            char buf[64];
            while (::read(wake_[0], buf, sizeof buf) > 0) {
            }
        }
        if (count == 2 && master_ >= 0) {
            if (fds[1].revents & POLLOUT) outBlocked_ = false;
            if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) readMaster(Clock::now());
        }
    }
    changed_.notify_all();
}

void Substitute::runTimers(Clock::time_point now) {
    while (!timers_.empty() && timers_.begin()->first <= now) {
        // Taken out of the map before it runs, because the action may itself add, cancel or clear
        // timers.
        auto node = timers_.extract(timers_.begin());
        node.mapped().action();
        updateSpeed();
    }
}

void Substitute::readMaster(Clock::time_point now) {
    char buf[4096];
    size_t want = sizeof buf;
    if (options_.pace) {
        size_t allowed = in_.allowance(now, inIdle_);
        if (allowed == 0) {
            inIdle_ = false;  // wait for the next batch instead of polling a readable terminal
            return;
        }
        want = std::min(want, allowed);
    }
    ssize_t n = ::read(master_, buf, want);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        inIdle_ = true;
        return;
    }
    if (n <= 0) {
        // Does not happen while the slave is held open; never read it in a loop.
        // A terminal: does not happen while the slave is held open. A socket:
        // its server has gone.
        closeTerminal(n == 0 ? "the far end hung up" : "reading the terminal failed");
        return;
    }
    if (options_.pace) {
        in_.consumed(static_cast<size_t>(n));
        int waiting = 0;
        inIdle_ = ::ioctl(master_, FIONREAD, &waiting) == 0 && waiting == 0;
    }
    received_.append(buf, static_cast<size_t>(n));
    std::vector<ReceivedLine> lines;
    reader_.feed(std::string_view(buf, static_cast<size_t>(n)), lines);
    for (const ReceivedLine& line : lines) {
        handleLine(line);
        if (master_ < 0 || silent_) break;
    }
}

void Substitute::handleLine(const ReceivedLine& line) {
    uint64_t n = ++lines_;
    log("<- #" + std::to_string(n) + " " + render(line.text) +
        (line.fault.empty() ? "" : " (" + line.fault + ")"));
    if (!silent_ && faults_.silentFrom != 0 && n >= faults_.silentFrom) {
        silent_ = true;
        timers_.clear();
        log("silent from here on");
    }
    if (silent_) return;
    // The cable goes right after the answer to the --hangup-after line: what
    // the tool sends meanwhile is neither acted on nor answered, and its
    // traffic does not put the hang-up off.
    if (hangupPending_) {
        log("ignored: the line is about to hang up");
        return;
    }

    std::string answer;
    if (!line.fault.empty() || faults_.nak.matches(n)) {
        answer = kRefusal;
    } else {
        collecting_ = true;
        answer_.clear();
        receiver_.handle(line.text);
        collecting_ = false;
        answer = std::move(answer_);
        updateSpeed();
        if (faults_.garbage.matches(n)) answer = garbage();
        if (faults_.mute.matches(n)) answer.clear();
    }
    bool hangup = faults_.hangupAfter == n;
    const Flood flood = faults_.flood.after == n ? faults_.flood : Flood{};
    auto deliver = [this, answer = std::move(answer), hangup, flood] {
        queueOut(answer);
        if (hangup) {
            hangupPending_ = true;
            hangupDeadline_ = Clock::now() + kHangupWait;
        }
        if (flood.kind != Flood::None && master_ >= 0) {
            // Nothing but the flood from here on.
            log("flooding" + (flood.bytes ? " " + std::to_string(flood.bytes) + " bytes" : ""));
            silent_ = true;
            timers_.clear();
            flooding_ = flood.kind;
            floodLeft_ = flood.bytes;
            floodAt_ = 0;
        }
    };
    if (faults_.replyDelayMs > 0) {
        timers_.emplace(Clock::now() + std::chrono::milliseconds(faults_.replyDelayMs),
                        Timer{nextTimer_++, std::move(deliver)});
    } else {
        deliver();
    }
}

void Substitute::send(std::string bytes) {
    if (collecting_)
        answer_ += bytes;
    else
        queueOut(std::move(bytes));
}

// With a reply delay of 200 ms, an action asked for 50 ms after a command runs at 250 ms, still 50
// ms after the answer. One asked for by a timer gets no extra delay.
int Substitute::after(std::chrono::milliseconds delay, std::function<void()> action) {
    // What follows from an answer comes after it, so it is late by as much.
    auto late = std::chrono::milliseconds(collecting_ ? faults_.replyDelayMs : 0);
    int id = nextTimer_++;
    timers_.emplace(Clock::now() + late + delay, Timer{id, std::move(action)});
    return id;
}

void Substitute::cancel(int id) {
    for (auto it = timers_.begin(); it != timers_.end(); ++it) {
        if (it->second.id == id) {
            timers_.erase(it);
            return;
        }
    }
}

void Substitute::queueOut(std::string bytes) {
    if (bytes.empty() || silent_ || master_ < 0) return;
    log("-> " + render(bytes));
    // The byte time is stored with the bytes, so those still queued when the speed changes keep
    // the old pace.
    wire_.push_back({std::move(bytes), 0, byteTime_});
}

// The flood's next piece, made as the wire takes it so that an endless one
// costs no memory here either.
bool Substitute::queueFlood() {
    if (flooding_ == Flood::None) return false;
    static const std::string kPatterns[] = {
        "",
        "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz",
        std::string(64, '\0'),
        "Noise 0123456789 ABCDEFGHIJKLMNOPQRSTUVWXYZ\r\n",
        "Erase Page No.000\r\n",
    };
    const std::string& pattern = kPatterns[flooding_];
    size_t size = 64 * 1024;
    // Zero left stands for endless. A flood of 100000 bytes goes as 65536 and then 34464.
    if (floodLeft_ != 0) size = static_cast<size_t>(std::min<uint64_t>(size, floodLeft_));
    std::string piece;
    piece.reserve(size);
    while (piece.size() < size) {
        const size_t n = std::min(size - piece.size(), pattern.size() - floodAt_);
        piece.append(pattern, floodAt_, n);
        // The position carries over to the next piece: 65536 bytes of a 62-character pattern are
        // 1057 rounds and 2 characters, so the next piece goes on at index 2.
        floodAt_ = (floodAt_ + n) % pattern.size();
    }
    if (floodLeft_ != 0 && (floodLeft_ -= size) == 0) {
        flooding_ = Flood::None;
        log("flood sent");
    }
    // The last value keeps flood bytes out of sent_, which an endless flood would otherwise fill.
    wire_.push_back({std::move(piece), 0, byteTime_, false});
    return true;
}

void Substitute::writeMaster(Clock::time_point now) {
    while (!outBlocked_ && (!wire_.empty() || queueFlood())) {
        Chunk& chunk = wire_.front();
        size_t want = chunk.bytes.size() - chunk.done;
        if (options_.pace) {
            out_.setByteTime(chunk.byteTime);
            size_t allowed = out_.allowance(now, outIdle_);
            outIdle_ = false;
            if (allowed == 0) return;
            want = std::min(want, allowed);
        }
        // A socket whose server has gone must not end the program with SIGPIPE.
        ssize_t n = !options_.socket.empty()
                        ? ::send(master_, chunk.bytes.data() + chunk.done, want, MSG_NOSIGNAL)
                        : ::write(master_, chunk.bytes.data() + chunk.done, want);
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR) {
                outBlocked_ = true;
                return;
            }
            closeTerminal("writing the terminal failed");
            return;
        }
        if (chunk.kept) sent_.append(chunk.bytes, chunk.done, static_cast<size_t>(n));
        lastWrite_ = now;
        chunk.done += static_cast<size_t>(n);
        if (options_.pace) out_.consumed(static_cast<size_t>(n));
        if (chunk.done == chunk.bytes.size()) wire_.pop_front();
        if (static_cast<size_t>(n) < want) outBlocked_ = true;
    }
    if (wire_.empty()) outIdle_ = true;
}

// Closing the master discards what the slave has not read yet, so the
// answer before a hang-up would be lost.
void Substitute::hangUpWhenTaken(Clock::time_point now) {
    if (!hangupPending_ || !wire_.empty() || master_ < 0 || now < lastWrite_ + kSettle) return;
    if (!unreadByFarEnd() || now >= hangupDeadline_)
        closeTerminal("hung up after the answer");
    else
        lastWrite_ = now;  // look again shortly
}

// Does nothing on a closed terminal. Pending answers, timers and floods are dropped, so quiet()
// holds afterwards.
void Substitute::closeTerminal(const char* why) {
    if (master_ < 0) return;
    ::close(master_);
    master_ = -1;
    if (slave_ >= 0) ::close(slave_);
    slave_ = -1;
    hungUp_ = true;
    hangupPending_ = false;
    flooding_ = Flood::None;
    wire_.clear();
    timers_.clear();
    log(why);
    removeLink();
    if (options_.replugAfterMs >= 0)
        replugAt_ = Clock::now() + std::chrono::milliseconds(options_.replugAfterMs);
}

// Plugged in again: the same receiver, with all it stored and the mode it
// was in (it has its own power), on a new terminal behind the same link.
void Substitute::replug() {
    // Cleared first, so that run() does not call this again in its next pass; a failed return is
    // not repeated.
    replugAt_.reset();
    std::string error;
    if (!openTerminal(&error) || !placeLink(&error)) {
        log("cannot come back: " + error);
        return;
    }
    reader_ = LineReader(options_.framing);
    inIdle_ = outIdle_ = true;
    outBlocked_ = false;
    hungUp_ = false;
    log("back on " + slavePath_);
    if (replugSink_) {
        // Sink and path are copied because mu_ is released around the call, which lets the sink
        // use methods that lock. The sink must return normally: the lock object in run() still
        // counts on mu_ being held.
        auto sink = replugSink_;
        const std::string path = slavePath_;
        mu_.unlock();
        sink(path);
        mu_.lock();
    }
}

}  // namespace sim
