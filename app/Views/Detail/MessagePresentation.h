#pragma once

// What a message bubble shows besides the text: the kind's badge, whether the
// message is long enough to collapse and to how many lines, and the colours
// by role and kind. Qt Core only: colours are named, the widget maps them.

#include <QString>

#include "Models/ConversationMessage.h"
#include "Views/Detail/MessageKinds.h"

namespace tamsel::app {

// More than 900 user-perceived characters, or more than 11 line breaks (a
// CR LF pair is one character and counts once).
bool isLongMessage(QStringView text);

// "Thinking" with "brain", "Tool Call" with "wrench.and.screwdriver", ...
QString badgeTitle(ChatMessageKind kind);
QString badgeSystemImage(ChatMessageKind kind);
// Lines shown while a long message is collapsed: 8 for tool, command and
// system messages, 10 for the rest.
int collapsedLineLimit(ChatMessageKind kind);
bool usesMonospacedFont(ChatMessageKind kind);

// A platform colour by name and an opacity; the widget maps the names.
struct NamedColor {
  enum class Name {
    accent,
    // Text on an accent fill: the palette's selected text, which its
    // scheme pairs with the accent (white fails on a yellow one).
    accentText,
    controlBackground,
    purple,
    orange,
    blue,
    gray,
    secondary,
    // Text dimmer than secondary and as readable: times and small captions.
    tertiary,
    black,
    white,
    green,
    primary,
    red,
    yellow
  };
  Name name = Name::primary;
  double opacity = 1.0;
  friend bool operator==(const NamedColor&, const NamedColor&) = default;
};

struct BubbleColors {
  NamedColor fill;
  NamedColor outline;
  double outlineWidth = 1;
  NamedColor text;
  NamedColor shadow;
  double shadowRadius = 6;
  NamedColor expandButton;
  NamedColor copyButton;
  NamedColor copiedMark;
  friend bool operator==(const BubbleColors&, const BubbleColors&) = default;
};

// The role decides first: a user message takes the accent column whatever
// its kind; a focused bubble gets a 2-point accent outline and a stronger
// accent shadow.
BubbleColors bubbleColors(MessageRole role, ChatMessageKind kind, bool isFocused);

}  // namespace tamsel::app
