#pragma once

// What each agent writes into a user's turn around the user's own words, as
// the agent's own sources and documents name it: one list per agent, and the
// only place the core learns it. A tag not listed here is the user's, however
// it is spelled (<task_description>, <requirements>, <B>): only the agent
// names its wrapping.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "models/models.h"

namespace tamsel::text {

// What a listed tag's block is.
enum class WrappingRole : std::uint8_t {
  Context,      // the agent's context: never the request, never a source of files
  UsersWords,   // holds what the user typed where it holds anything (<user_query>)
  CommandName,  // a slash command's name: the user's beside arguments typed with it
  LocalAnswer,  // the agent's answer to a command run without the model
};

struct WrappingTag {
  std::string_view name;  // as the agent spells it
  WrappingRole role = WrappingRole::Context;
  // The release or source the entry was looked up in, where the list names
  // one per entry.
  std::string_view seen_in = {};
};

struct AgentsWrapping {
  AgentKind agent = AgentKind::ClaudeCode;
  // Where the list was taken from, and which version was read.
  std::string_view taken_from;
  std::span<const WrappingTag> tags;
  // Texts that open a turn the agent wrote without tags (a caveat, a
  // heading over its instructions): the turn is the agent's.
  std::span<const std::string_view> notes;
  // Headings an IDE extension opens a turn with, over its context; the
  // user's words follow a "## My request" heading.
  std::span<const std::string_view> ide_headings;
};

// Every agent's list, in the order of models::kAllAgents.
std::span<const AgentsWrapping> agents_wrapping();

// The role of the tag named `name` in any agent's list, or none: the rule
// reads a message without knowing its agent, and no agent's name is a word
// another agent's user would type as markup of their own.
std::optional<WrappingRole> wrapping_role(std::string_view name);

// Whether `text` (leading white space skipped) opens with a note an agent
// writes untagged.
bool opens_with_agents_note(std::string_view text);

// Whether `text` (leading white space skipped) opens with an IDE
// extension's heading, letter case ignored.
bool opens_with_ide_heading(std::string_view text);

}  // namespace tamsel::text
