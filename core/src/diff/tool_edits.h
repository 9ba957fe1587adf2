#pragma once

// File edits an agent's edit tools make, read from the tool's own input:
// the file from its path field, the lines from the strings it replaced or
// wrote. Each agent writes a tool message as the call's input (a JSON
// object), its output after it, so the input opens the message's text.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "models/models.h"

namespace tamsel::diff {

// What a tool does to the file its path field names.
enum class ToolAction {
  read,          // reads it: a later whole write of it is an overwrite
  replace,       // replaces one old text with a new one
  replace_list,  // replaces each old text of a list with its new one
  write,         // writes the whole file
};

// One edit tool of one agent and the fields it uses. An empty field is one
// the tool lacks.
struct EditTool {
  std::string_view agent;
  std::string_view name;
  ToolAction action = ToolAction::read;
  std::string_view path;
  std::string_view old_text;  // replace, and each element of a list
  std::string_view new_text;  // replace and a list's elements; write's content
  std::string_view list;      // replace_list
};

// Every agent's file tools, from the agents' own tool definitions.
std::span<const EditTool> edit_tools();

// The file tools a session's tool messages call, read in message order. A
// whole write of a file the session had not read, edited or written before
// is taken as the file's creation: Claude Code, OpenCode and Factory refuse
// to overwrite a file that was not read first.
class ToolEdits {
 public:
  // The edit `message` makes when it is a call of an edit tool; none for
  // any other message, a read included (which is remembered).
  std::optional<models::FileEdit> edit_of(const models::ConversationMessage& message);

 private:
  bool seen(std::string_view path) const;
  void remember(std::string_view path);

  // The paths met so far, by file name: "notes.txt" and
  // "/work/p/notes.txt" are one file.
  std::unordered_map<std::string, std::vector<std::string>> seen_;
};

// Whether two paths name one file: equal, or one ends with the other after
// a slash ("notes.txt" and "/work/p/notes.txt").
bool same_file(std::string_view a, std::string_view b);

// Appends the edit `message` makes by its tool's fields unless an edit from
// `edits[from...]` (the diffs read from the same message) names that file
// already: one change counts once.
void append_tool_edit(std::vector<models::FileEdit>& edits, std::size_t from, ToolEdits& tools,
                      const models::ConversationMessage& message);

}  // namespace tamsel::diff
