// vserlnk firmware: an update through the receiver's boot loader, and the
// check of an image without a port (--check).
#include "cli/FirmwareCommand.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>

#include "cli/Batch.h"
#include "cli/Commands.h"
#include "cli/Output.h"
#include "core/files/HexImage.h"
#include "core/ops/FirmwareRun.h"

#ifndef VSL_MODEL_CODE
// A build may define another model. The value must be a string literal, quotes included, because
// it is pasted between the literals of the help text below.
#define VSL_MODEL_CODE "KQ24"
#endif

namespace {

const char* const kUsage =
    "  firmware FILE -p P [--model M] [--force]\n"
    "                                       checks the Intel HEX image, then updates the\n"
    "                                       receiver's firmware through its boot loader;\n"
    "                                       the image is for the model M (IR, KQ24, 920D,\n"
    "                                       ENOC; this build's " VSL_MODEL_CODE
    " without\n"
    "                                       --model): a receiver of another model is\n"
    "                                       refused before anything is sent; --force\n"
    "                                       sends an image that fails the check, or to\n"
    "                                       another model; a line rate changed for the\n"
    "                                       update (-b 9600) is set back afterwards\n"
    "  firmware --check FILE                checks the image only (no port, nothing\n"
    "                                       sent): its address range and the pages to\n"
    "                                       erase, or its first bad line (exit 2)\n";

// The Elsewhere value used by these three options is not one that CommandLine::parse() or
// OwnOptionsFit() looks for, so both let them through with any command. An option left out reads
// as an empty model, not as a default from the choices.
const Option kModel{
    .name = "model",
    .value = "M",
    .normal = &InCapitals,
    .choices = {"IR", "KQ24", "920D", "ENOC"},
    .elsewhere = Elsewhere::RefusedByJobs,
    .kinds = {JobKind::Firmware},
};
const Option kForce{
    .name = "force", .elsewhere = Elsewhere::RefusedByJobs, .kinds = {JobKind::Firmware}};
const Option kCheck{
    .name = "check", .elsewhere = Elsewhere::RefusedByJobs, .kinds = {JobKind::Firmware}};

struct FirmwareOptions {
    QString file;      // the Intel HEX image
    QByteArray model;  // the model it is for; empty: this build's
    bool force = false;
    bool check = false;  // the image only, no port

    // value(0) gives an empty string when no file was named, so this can be built before the
    // number of words has been checked.
    explicit FirmwareOptions(const CommandLine& line)
        : file(line.positional.value(0)),
          model(line.value(kModel).toLatin1()),
          force(line.isSet(kForce)),
          check(line.isSet(kCheck)) {}
};

// Builds the request for both runFirmware() and the job entry of kFirmwareCommand. --check is not
// carried in the request, so runFirmware() reads it from the line again.
std::optional<JobRequest> firmwareJob(const CommandLine& line) {
    const FirmwareOptions o(line);
    // Exactly one file: none and two are both wrong use.
    if (line.positional.size() != 1) return WrongUse(line.command);
    JobRequest r = NewJobRequest(line, JobKind::Firmware, {o.file});
    r.job.file = o.file;
    r.job.force = o.force;
    r.job.model = o.model;
    if (!JobOptionsFit(line, r)) return std::nullopt;
    return r;
}

// The lowest and the highest address an image writes, through the same
// record model that the check, the scan and the sender read.
std::optional<std::pair<uint32_t, uint32_t>> imageRange(const QByteArray& image) {
    // Stays empty when the image has no data record, which checkImage() shows as "no data" or as
    // null in JSON.
    std::optional<std::pair<uint32_t, uint32_t>> range;
    ImageRecords records(image);
    ImageLine line;
    while (records.next(&line)) {
        // Only data records with at least one byte count. An empty one has no last byte, and count
        // - 1 would be -1.
        if (!line.record || line.record->type != kHexData || line.record->count <= 0) continue;
        // An Intel HEX data record holds only an offset; the base comes from earlier records. The
        // reader keeps that state, so the addresses are taken before the next record is read.
        const uint32_t first = records.addressing().address(*line.record, 0);
        const uint32_t last = records.addressing().address(*line.record, line.record->count - 1);
        if (!range) range = std::pair{first, last};
        // Records may come in any order: one at 0x100-0x10F followed by one at 0x40-0x4F gives
        // 0x40-0x10F. The first data record starts the range with its own ends, so no artificial
        // limits are needed.
        range->first = std::min({range->first, first, last});
        range->second = std::max({range->second, first, last});
    }
    return range;
}

// firmware --check: whether the image is fit to go, where it lands and how
// much flash the boot loader would erase; nothing is sent.
int checkImage(const QString& file, bool asJson) {
    QString why;
    QJsonObject json{{"file", file}};
    const std::optional<QByteArray> image = ReadImageFile(QFile::encodeName(file), &why);
    // No problem here can also mean that the file was not read, which is why the next test looks
    // at image as well.
    const std::optional<HexProblem> problem = image ? CheckHexImage(*image) : std::nullopt;
    if (!image || problem) {
        // The problem is dereferenced only when the image was read, since only then can the test
        // above have found one.
        const QString text = !image ? QStringLiteral("cannot read %1: %2").arg(file, why)
                                    : file + QStringLiteral(": ") + ProblemText(*problem);
        PrintError(text);
        json.insert(QStringLiteral("status"), int(kExitUsage));
        json.insert(QStringLiteral("result"), text);
        // The message has already gone out through PrintError(); with --json the same text and
        // status are also written as an object, so a script gets a result for a failed check too.
        if (asJson) WriteOutput(QJsonDocument(json).toJson());
        return kExitUsage;
    }
    const auto range = imageRange(*image);
    const int pages = ScanHexImage(*image).erasePages;
    const auto hex = [](uint32_t a) {
        // Pads to five digits without cutting longer addresses: 0x1F00 is shown as 0x01F00.
        return QStringLiteral("0x") + QString::number(a, 16).toUpper().rightJustified(5, u'0');
    };
    const QString where = range ? QStringLiteral("%1-%2").arg(hex(range->first), hex(range->second))
                                : QStringLiteral("no data");
    json.insert(QStringLiteral("status"), int(kExitOk));
    json.insert(QStringLiteral("result"), QStringLiteral("ok"));
    // A double holds any 32-bit address exactly. Without data the key is still present, with the
    // value null.
    json.insert(QStringLiteral("first"), range ? double(range->first) : QJsonValue());
    json.insert(QStringLiteral("last"), range ? double(range->second) : QJsonValue());
    json.insert(QStringLiteral("erasePages"), pages);
    WriteOutput(
        asJson ? QJsonDocument(json).toJson()
               : QStringLiteral("%1: ok, fit to go; addresses %2, %3 pages of %4 bytes to erase\n")
                     .arg(file, where)
                     .arg(pages)
                     .arg(kFlashPageSize)
                     .toUtf8());
    return kExitOk;
}

int runFirmware(const CommandLine& line) {
    std::optional<JobRequest> request = firmwareJob(line);
    if (!request) return kExitUsage;
    // Branches off before the signal handling and the port search, so checking an image needs no
    // receiver.
    if (FirmwareOptions(line).check) return checkImage(request->job.file, request->options.json);
    StopCleanlyOnSignals();
    JobOutput output;
    output.summary = true;
    // The callback refers to the local request, so it must not be called after this function has
    // returned.
    output.beforeSearch = [&request] {
        // --force skips this early check altogether; otherwise its exit status is handed back,
        // kExitOk when the image passed.
        return request->job.force ? int(kExitOk) : CheckImageBeforeSending(request->job);
    };
    return RunJobOnPorts(*request, output);
}

}  // namespace

// Runs a copy of the job with only its kind changed, so the check sees the same file, model and
// other settings as the update, and the caller's job stays as it was. Prints a message only on
// failure.
int CheckImageBeforeSending(const PortJob& job) {
    PortJob check = job;
    check.kind = JobKind::CheckImage;
    const PortResult r = RunPortJob(check);
    if (r.status != kExitOk) {
        PrintError(r.result);
        return r.status;
    }
    return kExitOk;
}

// The values follow the order of the members of Command: word, usage, run, job, options. An option
// missing from the last list would never reach DeclaredOptions(), and the parser would call it
// unknown.
const Command kFirmwareCommand{
    "firmware", kUsage, &runFirmware, &firmwareJob, {&kModel, &kForce, &kCheck}};
