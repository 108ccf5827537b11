#pragma once
// The command line of vserlnk as read: the command word, the words after
// it, and the options as given. Every option is known here, whichever
// command declares it (Option.h), so that one given to the wrong command is
// named as such; each value is checked as it is read.
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

#include "cli/CommonOptions.h"
#include "cli/Option.h"

class CommandLine {
  public:
    // Reads the arguments (the program's name first); on a usage error
    // says why (one line) and returns nothing. `--` ends the options: what
    // follows are lines or files, even when they begin with "-".
    static std::optional<CommandLine> parse(const QStringList& args);

    QString command;         // the command word
    QStringList positional;  // the words after it
    // The words after the first "--", options included (a watch's job);
    // those of them that are no option's value end `positional`.
    QStringList afterDashes;
    CommonOptions common;

    // The options as given, by their declarations or their long names
    // ("verify"). A value as read (Option::normal); of an option given
    // twice, the last, which is the one checked.
    bool isSet(const Option& option) const { return isSet(QLatin1String(option.name)); }
    bool isSet(const QString& name) const { return find(name) != nullptr; }
    QString value(const Option& option) const {
        const QStringList given = values(option);
        return given.isEmpty() ? QString() : given.last();
    }
    QStringList values(const Option& option) const;
    // A number option (checked positive); `fallback` when not given.
    int number(const Option& option, int fallback) const;

    // The arguments that give a process of its own the options given here
    // that are passed on (Option::passedOn): of those every command takes,
    // or of the command's own.
    enum class Declared { ForEveryCommand, ByTheCommand };
    QStringList passedOn(Declared which) const;

  private:
    struct Given {
        const Option* option;
        bool common;  // one that every command takes
        QStringList values;
    };
    const Given* find(const QString& name) const;
    QList<Given> given_;  // in the order of their declarations
};
