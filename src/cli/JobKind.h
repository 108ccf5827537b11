#pragma once
// The kinds of job vserlnk runs on a port, and the words that name them on
// a command line. A batch and a watch hand a port's job to a process of its
// own by the same words ("identify" is only ever given there).
#include <QString>
#include <QStringList>
#include <optional>

enum class JobKind {
    Version,      // version: the receiver's version reply
    Send,         // send: raw lines, and the replies
    TableWrite,   // table write
    TableRead,    // table read
    TableVerify,  // table verify
    Firmware,     // firmware: an update through the boot loader
    // A watch's first look at a receiver: its version and, from a radio
    // receiver, its own device id.
    Identify,
    // Only inside a run, never named on a command line:
    Probe,       // ports --probe and the port search: the version, nothing else
    CheckImage,  // the firmware image checked, no port
};

// The words of a kind on a command line ({"table", "write"}); none for a
// kind that is only used inside a run.
QStringList JobWords(JobKind kind);
// Its name in messages and in the journal ("table write").
QString JobName(JobKind kind);
// The kind that a command word names, with the word after it where the
// command has sub-commands ("table" "write"); none when they name no job.
std::optional<JobKind> JobKindOfWords(const QString& command, const QString& next = {});
