/*
 * Turns the argument list into a CommandLineRequest, which is one of show help, show version, a
 * usage error with its text, or a normal run with an optional index path. readCommandLine builds a
 * fresh QCommandLineParser on each call, and asksForInformationOnly reuses it to tell help and
 * version apart from the rest. withoutToolkitOptions is a separate filter that removes the options
 * the Qt application object consumes. It keeps the program name and everything after --.
 */
#include "App/CommandLine.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>

using namespace Qt::StringLiterals;

namespace tamsel::app {

namespace {

// Takes the last path segment of the first argument: /usr/local/bin/tamsel-dev gives tamsel-dev,
// while an empty list or a path ending in a slash gives tamsel.
QString programName(const QStringList& arguments) {
  const QString first = arguments.isEmpty() ? QString() : arguments.first();
  const QString base = first.section(u'/', -1);
  return base.isEmpty() ? QStringLiteral("tamsel") : base;
}

// Builds a request whose text the caller prints; other fields keep their defaults.
CommandLineRequest answered(CommandLineRequest::Action action, QString text) {
  CommandLineRequest request;
  request.action = action;
  request.text = std::move(text);
  return request;
}

}  // namespace

CommandLineRequest readCommandLine(const QStringList& arguments) {
  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral(
      "Tamsel: browse, search and analyse the local session histories of AI coding agents."));
  const QCommandLineOption help = parser.addHelpOption();
  const QCommandLineOption version = parser.addVersionOption();
  const QCommandLineOption indexPath(
      QStringLiteral("index-path"),
      QStringLiteral("Use the index at FILE for this run, in place of TAMSEL_INDEX_PATH or the "
                     "default place; a probe the app starts is given it too."),
      QStringLiteral("FILE"));
  parser.addOption(indexPath);
  parser.addOption(QCommandLineOption(
      QString::fromLatin1(kSmokeTestOption),
      QStringLiteral("Run the built-in check of the global search and the session detail, then "
                     "exit with status 0 (pass) or 1 (fail).")));

  // The result is held rather than acted on, so help and version still answer when parsing fails.
  const bool parsed = parser.parse(arguments);
  // Help and version win over a mistake elsewhere on the line, as in most
  // programs: the user asked what the program takes.
  if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all"))) {
    // The parser names the running application object's program, or none
    // before one exists; the usage line names the program being asked.
    QString text = parser.helpText();
    // Only the text before the first newline is replaced; the option list below it stays as the
    // parser wrote it.
    text.replace(0, text.indexOf(u'\n'),
                 QStringLiteral("Usage: %1 [options]").arg(programName(arguments)));
    return answered(CommandLineRequest::Action::showHelp, text);
  }
  // One line of the program name and the version set on QCoreApplication.
  if (parser.isSet(version))
    return answered(CommandLineRequest::Action::showVersion,
                    QStringLiteral("%1 %2\n").arg(programName(arguments),
                                                  QCoreApplication::applicationVersion()));
  const QString hint =
      QStringLiteral("Try '%1 --help' for the options.\n").arg(programName(arguments));
  // A parse error is reported before the positional check, and both end with the same hint line.
  if (!parsed)
    return answered(CommandLineRequest::Action::usageError, parser.errorText() + u'\n' + hint);
  // The program takes no positional arguments; only the first extra one is named in the message.
  if (!parser.positionalArguments().isEmpty())
    return answered(
        CommandLineRequest::Action::usageError,
        QStringLiteral("Unexpected argument: %1\n").arg(parser.positionalArguments().first()) +
            hint);
  // An empty name would open a throw-away database, not an index. The last
  // one given counts, as with the probe.
  const QString index = parser.isSet(indexPath) ? parser.values(indexPath).last() : QString();
  // Example: --index-path= is set with an empty value and ends here, while --index-path a
  // --index-path b runs with b.
  if (parser.isSet(indexPath) && index.isEmpty())
    return answered(CommandLineRequest::Action::usageError,
                    QStringLiteral("--index-path requires a file path\n") + hint);
  // A normal run: the action keeps the struct's default, and only indexPath is filled.
  CommandLineRequest run;
  run.indexPath = index;
  return run;
}

QStringList withoutToolkitOptions(const QStringList& arguments) {
  // QGuiApplication's and QApplication's options, and the X11 ones it reads.
  static const QStringList withValue{u"platform"_s,
                                     u"platformpluginpath"_s,
                                     u"platformtheme"_s,
                                     u"plugin"_s,
                                     u"qmljsdebugger"_s,
                                     u"qwindowgeometry"_s,
                                     u"qwindowicon"_s,
                                     u"qwindowtitle"_s,
                                     u"session"_s,
                                     u"display"_s,
                                     u"geometry"_s,
                                     u"title"_s,
                                     u"name"_s,
                                     u"icon"_s,
                                     u"style"_s,
                                     u"stylesheet"_s,
                                     u"font"_s,
                                     u"fn"_s,
                                     u"bg"_s,
                                     u"background"_s,
                                     u"fg"_s,
                                     u"foreground"_s,
                                     u"btn"_s,
                                     u"button"_s,
                                     u"visual"_s,
                                     u"ncols"_s,
                                     u"cmap"_s,
                                     u"inputstyle"_s};
  static const QStringList flags{u"reverse"_s, u"widgetcount"_s, u"nograb"_s,
                                 u"dograb"_s,  u"sync"_s,        u"testability"_s};
  QStringList out;
  for (qsizetype i = 0; i < arguments.size(); ++i) {
    const QString& argument = arguments[i];
    if (argument == u"--") {  // what follows is not options
      out.append(arguments.mid(i));
      break;
    }
    // Index 0, the program name, is always kept even if it starts with a dash, and arguments
    // without a dash pass through.
    if (i == 0 || !argument.startsWith(u'-')) {
      out.append(argument);
      continue;
    }
    // Both -name and --name are recognized, and a =value suffix is cut before the lookup:
    // --style=fusion drops one argument, while -style fusion drops two.
    QString name = argument.mid(argument.startsWith(u"--") ? 2 : 1);
    const qsizetype equals = name.indexOf(u'=');
    if (equals >= 0) name.truncate(equals);
    if (flags.contains(name)) continue;
    if (withValue.contains(name)) {
      // If the option is the last argument, i moves past the end and the loop stops.
      if (equals < 0) ++i;  // the value is the next argument
      continue;
    }
    // Unknown options, the app's own included, pass through, so readCommandLine still sees
    // --index-path and the smoke option.
    out.append(argument);
  }
  return out;
}

bool asksForInformationOnly(const QStringList& arguments) {
  // Runs the whole parse, so help or version is seen even beside bad options; a usage error counts
  // as not informational.
  const CommandLineRequest request = readCommandLine(arguments);
  return request.action == CommandLineRequest::Action::showHelp ||
         request.action == CommandLineRequest::Action::showVersion;
}

}  // namespace tamsel::app
