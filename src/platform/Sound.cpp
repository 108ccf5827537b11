#include "Sound.h"

#include <QCoreApplication>

#if VSL_HAVE_CANBERRA
#include <canberra.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#endif

namespace {

#if VSL_HAVE_CANBERRA
// Talks to the sound server on a thread of its own: connecting can take a
// while, and a missing server must cost the caller nothing. The thread is
// started by the first sound and lives as long as the process; the object is
// never destroyed, so the thread can never outlive what it uses.
class CanberraQueue {
  public:
    void post(const QByteArray& eventId, const QByteArray& description) {
        std::lock_guard lock(mutex_);
        if (!started_) {
            started_ = true;
            appName_ = QCoreApplication::applicationName().toUtf8();
            std::thread([this] { run(); }).detach();
        }
        // A burst of results needs no backlog of sounds: keep the latest few.
        if (pending_.size() >= 4) pending_.pop_front();
        pending_.push_back({eventId, description});
        wake_.notify_one();
    }

  private:
    struct Request {
        QByteArray eventId, description;
    };

    void run() {
        ca_context* context = nullptr;
        bool unavailable = false;
        for (;;) {
            Request request;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return !pending_.empty(); });
                request = pending_.front();
                pending_.pop_front();
            }
            // Without libcanberra's backend or a sound server the tool stays
            // quiet for the rest of the run rather than retrying every time.
            if (unavailable) continue;
            if (!context) {
                if (ca_context_create(&context) != CA_SUCCESS) {
                    unavailable = true;
                    continue;
                }
                if (!appName_.isEmpty())
                    ca_context_change_props(context, CA_PROP_APPLICATION_NAME, appName_.constData(),
                                            nullptr);
                if (ca_context_open(context) != CA_SUCCESS) {
                    ca_context_destroy(context);
                    context = nullptr;
                    unavailable = true;
                    continue;
                }
            }
            // Like an asynchronous wave sound on Windows, a new sound cuts
            // the one still playing.
            ca_context_cancel(context, kId);
            const int rc = ca_context_play(context, kId, CA_PROP_EVENT_ID,
                                           request.eventId.constData(), CA_PROP_EVENT_DESCRIPTION,
                                           request.description.constData(), nullptr);
            // Without a sound server libcanberra falls back to ALSA, which
            // opens fine and then fails every sound (complaining on stderr
            // each time); its error codes do not tell that from a sound the
            // theme lacks, and the freedesktop theme has all of ours.
            if (rc != CA_SUCCESS && rc != CA_ERROR_CANCELED) unavailable = true;
        }
    }

    static constexpr uint32_t kId = 1;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Request> pending_;
    bool started_ = false;
    QByteArray appName_;
};
#endif

class SystemSoundPlayer : public SoundPlayer {
  public:
    void play(const QString& name) override {
#if VSL_HAVE_CANBERRA
        static CanberraQueue* const queue = new CanberraQueue;  // see CanberraQueue
        queue->post(Sound::eventFor(name).toUtf8(), name.toUtf8());
#else
        Q_UNUSED(name);
#endif
    }
};

std::unique_ptr<SoundPlayer>& currentPlayer() {
    static std::unique_ptr<SoundPlayer> player;
    return player;
}

}  // namespace

namespace Sound {

QString eventFor(const QString& name) {
    // Wave names as Windows takes them: any letter case, maybe with a folder.
    const qsizetype cut = std::max(name.lastIndexOf(u'/'), name.lastIndexOf(u'\\'));
    const QString file = name.mid(cut + 1).toLower();
    struct Entry {
        const char16_t* file;
        const char* event;
    };
    static constexpr Entry table[] = {
        {u"chimesw10.wav", "complete"},             // success
        {u"chimes.wav", "complete"},                // success
        {u"notify.wav", "dialog-information"},      // failed transfer, leaving setup mode
        {u"notifyw10.wav", "message-new-instant"},  // entering setup mode
        {u"chord.wav", "dialog-error"},             // failure or refusal
    };
    for (const Entry& e : table)
        if (file == QStringView(e.file)) return QString::fromLatin1(e.event);
    return QStringLiteral("bell");
}

void play(const QString& name) {
    player().play(name);
}

void setPlayer(std::unique_ptr<SoundPlayer> player) {
    currentPlayer() = std::move(player);
}

SoundPlayer& player() {
    auto& p = currentPlayer();
    if (!p) p = std::make_unique<SystemSoundPlayer>();
    return *p;
}

}  // namespace Sound
