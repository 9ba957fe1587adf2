/*
 * Decides how a message bubble looks apart from its text. isLongMessage walks the text by grapheme
 * cluster and stops as soon as either limit is passed. The switch functions map each chat kind to
 * a badge title, symbol name, collapsed line limit and font choice. bubbleColors layers three
 * steps, each overriding the last: kind colours, then role, then focus.
 */
#include "Views/Detail/MessagePresentation.h"

#include <QTextBoundaryFinder>

#include "Platform/Text.h"

namespace tamsel::app {

bool isLongMessage(QStringView text) {
  if (text.isEmpty()) return false;
  // Grapheme boundaries make a combining sequence or a CR LF pair count as one character.
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.data(), text.size());
  qsizetype characters = 0;
  qsizetype lineBreaks = 0;
  qsizetype start = 0;
  while (true) {
    const qsizetype end = finder.toNextBoundary();
    if (end == -1) break;
    // Returns at the 901st character, so a huge text costs no more than the first 901 clusters.
    if (++characters > 900) return true;
    // Line breaks are single code units, so the first unit is the first scalar.
    if (platform::isLineBreak(text[start].unicode()) && ++lineBreaks > 11) return true;
    start = end;
  }
  return false;
}

QString badgeTitle(ChatMessageKind kind) {
  switch (kind) {
    case ChatMessageKind::user:
      return QStringLiteral("User");
    case ChatMessageKind::assistant:
      return QStringLiteral("Assistant");
    case ChatMessageKind::text:
      return QStringLiteral("Text");
    case ChatMessageKind::reasoning:
      return QStringLiteral("Thinking");
    case ChatMessageKind::tool:
      return QStringLiteral("Tool Call");
    case ChatMessageKind::command:
      return QStringLiteral("Command");
    case ChatMessageKind::system:
      return QStringLiteral("System");
  }
  // Reached only for a value outside the enum's listed cases.
  return {};
}

QString badgeSystemImage(ChatMessageKind kind) {
  switch (kind) {
    case ChatMessageKind::user:
      return QStringLiteral("person");
    case ChatMessageKind::assistant:
      return QStringLiteral("sparkle");
    case ChatMessageKind::text:
      return QStringLiteral("text.bubble");
    case ChatMessageKind::reasoning:
      return QStringLiteral("brain");
    case ChatMessageKind::tool:
      return QStringLiteral("wrench.and.screwdriver");
    case ChatMessageKind::command:
      return QStringLiteral("terminal");
    case ChatMessageKind::system:
      return QStringLiteral("gearshape");
  }
  return {};
}

int collapsedLineLimit(ChatMessageKind kind) {
  switch (kind) {
    case ChatMessageKind::tool:
    case ChatMessageKind::command:
    case ChatMessageKind::system:
      return 8;
    // The user, assistant, text and reasoning kinds.
    default:
      return 10;
  }
}

bool usesMonospacedFont(ChatMessageKind kind) {
  return kind == ChatMessageKind::tool || kind == ChatMessageKind::command;
}

BubbleColors bubbleColors(MessageRole role, ChatMessageKind kind, bool isFocused) {
  using N = NamedColor::Name;
  // The base colours for the user, assistant and text kinds; system changes only the fill and
  // keeps this outline.
  NamedColor kindFill{N::controlBackground, 1.0};
  NamedColor kindOutline{N::secondary, 0.12};
  switch (kind) {
    case ChatMessageKind::reasoning:
      kindFill = {N::purple, 0.08};
      kindOutline = {N::purple, 0.18};
      break;
    case ChatMessageKind::tool:
      kindFill = {N::orange, 0.08};
      kindOutline = {N::orange, 0.18};
      break;
    case ChatMessageKind::command:
      kindFill = {N::blue, 0.08};
      kindOutline = {N::blue, 0.18};
      break;
    case ChatMessageKind::system:
      kindFill = {N::gray, 0.08};
      break;
    default:
      break;
  }
  BubbleColors c;
  if (role == MessageRole::user) {
    // A user message uses the accent fill with outline width 0, so only kindOutline is taken from
    // its kind.
    c = {{N::accent, 1.0},     kindOutline,           0,
         {N::accentText, 1.0}, {N::accent, 0.16},     6,
         {N::accentText, 1.0}, {N::accentText, 0.78}, {N::accentText, 0.78}};
  } else {
    c = {kindFill,          kindOutline,         1,
         {N::primary, 1.0}, {N::black, 0.04},    6,
         {N::accent, 1.0},  {N::secondary, 1.0}, {N::green, 1.0}};
  }
  // Applied after the role, so focus replaces the outline and shadow of either column.
  if (isFocused) {
    c.outline = {N::accent, 1.0};
    c.outlineWidth = 2;
    c.shadow = {N::accent, 0.18};
    c.shadowRadius = 10;
  }
  return c;
}

}  // namespace tamsel::app
