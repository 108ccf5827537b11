// The jobs that only ask: the version (also the probe of `ports --probe` and
// of the port search), and which receiver it is.
#include "cli/PortSession.h"

namespace {

class VersionJob final : public PortSession {
  public:
    using PortSession::PortSession;

  private:
    void perform(JobProgress&) override {
        if (job_.kind == JobKind::Identify)
            identify();
        else
            version();
    }

    // Which receiver this is: its version, and a radio receiver's own device
    // id, which only setup mode gives. A receiver of another kind has no id
    // of its own to tell.
    void identify() {
        if (!version()) return;
        const QByteArray& v = rec_.version;
        if (!v.contains("KQ24") && !v.contains("920D")) return;
        if (!startInSetupMode()) return;
        phase_ = QStringLiteral("while asking for the device id");
        result_.id = deviceId();
        leaveSetupMode();
    }
};

}  // namespace

std::unique_ptr<PortSession> NewVersionSession(const PortJob& job) {
    return std::make_unique<VersionJob>(job);
}
