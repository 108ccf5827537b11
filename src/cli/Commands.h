#pragma once
// The commands of vserlnk: each one's word, its part of the help, its own
// options and what runs it. Each lives in a file of its own
// (PortsCommand.cpp, ...), with its options declared beside it.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

#include "cli/CommandLine.h"
#include "cli/JobCommand.h"
#include "cli/Option.h"

struct Command {
    const char* word;
    // Its block of the help; nullptr: a command that the help does not show
    // and no did-you-mean offers (identify, between a watch and its jobs).
    const char* usage;
    int (*run)(const CommandLine& line);
    // A receiver job: the job as the command line gives it (said why not);
    // nullptr for the others.
    std::optional<JobRequest> (*job)(const CommandLine& line) = nullptr;
    // The options it takes besides those every command takes
    // (CommonOptions.h), declared beside it.
    QList<const Option*> options = {};
};

extern const Command kPortsCommand;
extern const Command kVersionCommand;
extern const Command kIdentifyCommand;
extern const Command kSendCommand;
extern const Command kTableCommand;
extern const Command kFirmwareCommand;
extern const Command kWatchCommand;
extern const Command kJournalCommand;

// Every command, in the order of the help.
const QList<const Command*>& AllCommands();
// The command of a word; nullptr for none.
const Command* FindCommand(const QString& word);

// Every option's declaration: those every command takes (`command`
// nullptr), then each command's own, in the order of the help. An option
// that several commands take is declared by each.
struct DeclaredOption {
    const Option* option;
    const Command* command;
};
QList<DeclaredOption> DeclaredOptions();
// Says that no command was given, or that `word` names none (and which one
// it was likely meant to be).
void SayNoSuchCommand(const QString& word);
// The word of `candidates` that a mistyped one was likely meant to be: the
// nearest by edit distance, when it is near enough (two edits at most);
// empty when none is.
QString Nearest(const QString& word, const QStringList& candidates);
// " (did you mean 'WORD'?)" for the nearest candidate; empty when none is near.
QString DidYouMean(const QString& word, const QStringList& candidates);
// Whether no option that the other commands refuse (Elsewhere::Refused)
// was given to another command; says which when one was.
bool OwnOptionsFit(const CommandLine& line);

// The whole help, or one command's part of it (an unknown command: the
// whole); the options and the exit status end either.
QByteArray UsageText(const QString& command = {});
