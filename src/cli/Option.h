#pragma once
// An option of vserlnk as it is declared: a command's own beside its command
// (Commands.h), the ones every command takes in CommonOptions.cpp. The
// command line is read by these declarations alone (CommandLine.h), the help
// lists them, and a process that serves one port of a run is given them.
#include <QList>
#include <QString>
#include <QStringList>

#include "cli/JobKind.h"

// What a command that does not take an option does when it is given.
enum class Elsewhere {
    Ignored,  // lets it be
    // A receiver job of another kind refuses it, naming the jobs that take
    // it (`kinds`); the other commands let it be.
    RefusedByJobs,
    // Every other command refuses it, once --help and --version are served.
    Refused,
    // Refused as the command line is read, before --help and in a watch's
    // job too, naming the command's other such options with it.
    RefusedAtOnce,
};

struct Option {
    const char* name;             // the long name, given with two dashes
    char letter = 0;              // the short name, given with one dash; 0: none
    const char* value = nullptr;  // what its value is called ("P"); nullptr: a flag
    bool many = false;            // may be given many times, each value counting
    // A value as it is read (a model in capitals); nullptr: as given. An
    // option given twice whose values are read so keeps its last one only;
    // any other keeps all, and a command reads the last (CommandLine::value).
    QString (*normal)(const QString& given) = nullptr;
    // Says what is wrong with a value (as read): one line; empty when
    // nothing is. nullptr: any value goes. Of an option given twice, the
    // last value is checked, of one given `many` times every value.
    QString (*check)(const Option& option, const QString& value) = nullptr;
    // The values it takes (as read), when they are few; empty: those the
    // check lets through.
    QStringList choices = {};
    Elsewhere elsewhere = Elsewhere::Ignored;
    QList<JobKind> kinds = {};  // RefusedByJobs: the jobs that take it
    // Its entry in the help's list of options; nullptr: the command's part of
    // the help describes it (or the entry of another option does).
    const char* help = nullptr;
    // A process that serves one port of a batch or a watch is given it as
    // it was given; a run's own options (the port, how it reports) are not.
    bool passedOn = true;
    // Only between a run and the processes it starts: in no help, manual
    // page or completion.
    bool internal = false;

    QString spelling() const { return QStringLiteral("--") + QLatin1String(name); }
};

// "--match belongs to 'watch'", "--match and --again belong to 'watch'",
// "--force belongs to 'firmware' and 'table write'".
QString BelongsTo(const QStringList& spellings, const QStringList& owners);

// A value read in capitals (Option::normal).
QString InCapitals(const QString& given);
// A check of a number option: a whole number above 0.
QString PositiveNumber(const Option& option, const QString& value);
// What is wrong with a value that is none of the option's choices:
// "--parity is NONE, ODD or EVEN"; empty for one of them.
QString NotAChoice(const Option& option, const QString& value);
