#include "App/CommandLine.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>

namespace tamsel::app {

namespace {

QString programName(const QStringList& arguments) {
  const QString first = arguments.isEmpty() ? QString() : arguments.first();
  const QString base = first.section(u'/', -1);
  return base.isEmpty() ? QStringLiteral("tamsel") : base;
}

}  // namespace

CommandLineRequest readCommandLine(const QStringList& arguments) {
  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral(
      "Tamsel: browse, search and analyse the local session histories of AI coding agents."));
  const QCommandLineOption help = parser.addHelpOption();
  const QCommandLineOption version = parser.addVersionOption();
  parser.addOption(QCommandLineOption(
      QString::fromLatin1(kSmokeTestOption),
      QStringLiteral("Run the built-in check of the global search and the session detail, then "
                     "exit with status 0 (pass) or 1 (fail).")));

  const bool parsed = parser.parse(arguments);
  // Help and version win over a mistake elsewhere on the line, as in most
  // programs: the user asked what the program takes.
  if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all"))) {
    // The parser names the running application object's program, or none
    // before one exists; the usage line names the program being asked.
    QString text = parser.helpText();
    text.replace(0, text.indexOf(u'\n'),
                 QStringLiteral("Usage: %1 [options]").arg(programName(arguments)));
    return {CommandLineRequest::Action::showHelp, text};
  }
  if (parser.isSet(version))
    return {CommandLineRequest::Action::showVersion,
            QStringLiteral("%1 %2\n").arg(programName(arguments),
                                          QCoreApplication::applicationVersion())};
  const QString hint =
      QStringLiteral("Try '%1 --help' for the options.\n").arg(programName(arguments));
  if (!parsed) return {CommandLineRequest::Action::usageError, parser.errorText() + u'\n' + hint};
  if (!parser.positionalArguments().isEmpty())
    return {CommandLineRequest::Action::usageError,
            QStringLiteral("Unexpected argument: %1\n").arg(parser.positionalArguments().first()) +
                hint};
  return {};
}

bool asksForInformationOnly(const QStringList& arguments) {
  const CommandLineRequest request = readCommandLine(arguments);
  return request.action == CommandLineRequest::Action::showHelp ||
         request.action == CommandLineRequest::Action::showVersion;
}

}  // namespace tamsel::app
