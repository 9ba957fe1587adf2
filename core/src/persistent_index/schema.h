#pragma once

// The index file's layout: connection settings, the plain tables, the
// indexes, two FTS5 tables, and the migration of files an older build wrote.
// There is no version number: a layout is recognised by its tables and columns;
// only the rules rows are derived by are marked (kRowRules).

#include <cstddef>
#include <string_view>

#include "db/sqlite.h"

namespace tamsel::persistent_index {

// The column lists of the full-text tables, shared by every writer, with
// their tokenizer: letters with two marks (ế, ộ) lose both, as letters with
// one lose theirs. A table made without it is rebuilt (ensure_schema).
// The sessions' full-text table keeps no text of its own either: it reads
// each row from `session_search`, a view over `session_texts` whose search
// body is stored packed where it is long (db/packed_text.h). A conversation
// listed by a preview is searched by every word of it, and the body holding
// them all is the largest text such an index keeps; packed, it is kept about
// once, beside the words' index.
inline constexpr std::string_view kSessionFtsColumns =
    "agent UNINDEXED, session_id UNINDEXED, title, project_id, model, summary, source_path, "
    "search_body, content = 'session_search', content_rowid = 'id', "
    "tokenize = 'unicode61 remove_diacritics 2'";
// What marks the sessions' full-text table reading its text from the view.
inline constexpr std::string_view kSessionFtsContentMark = "content = 'session_search'";
// A search body at least this long is stored packed; a shorter one as it is,
// where packing would save little and cost a call.
inline constexpr std::size_t kPackedSearchBodyMin = 512;
// The messages' full-text table keeps no text of its own: it reads each
// row's columns from `messages`, at the same rowid, so every writer stores a
// message's text composed (as the table indexes it) and deletes its
// full-text row before its plain row.
inline constexpr std::string_view kMessageFtsColumns =
    "agent UNINDEXED, session_id UNINDEXED, tool_name, text, content = 'messages', "
    "tokenize = 'unicode61 remove_diacritics 2'";
// The output words' table keeps neither the words nor their places: a
// long output's middle is only ever asked whether it holds words, and a
// hit there ranks by its arm alone.
inline constexpr std::string_view kOutputFtsColumns =
    "tool_name, text, words, content = '', detail = none, "
    "tokenize = 'unicode61 remove_diacritics 2'";
// What marks the output words' table made in that layout.
inline constexpr std::string_view kOutputFtsLayoutMark = "detail = none";
// What marks a full-text table made with that tokenizer.
inline constexpr std::string_view kFtsTokenizerMark = "remove_diacritics 2";
// What marks the messages' full-text table reading its text from `messages`.
inline constexpr std::string_view kMessageFtsContentMark = "content = 'messages'";

// How a new index file is laid out. A full rewrite goes through the
// write-ahead log into the file, page by page and each page by its own
// system calls; 64 KiB pages need a sixteenth of the 4 KiB default's. The
// full-text tables' last merge frees the pages of what it merged, a few
// percent of the file, which a rewrite then gives back (kReturnFreePages)
// rather than keep them empty. Only a file without tables takes these: an
// older file keeps its own, which SQLite reads either way.
inline constexpr std::string_view kNewIndexPageSizePragma =
    "PRAGMA page_size = 65536;\nPRAGMA auto_vacuum = INCREMENTAL";
// Merges each full-text table's segments into one, as a rewrite of every
// row does at its end. The merged segments are new pages written while the
// old ones are still there: a rewrite larger than its page cache has
// written both to the log by the time it commits.
inline constexpr std::string_view kOptimizeFts =
    "INSERT INTO session_fts(session_fts) VALUES('optimize');\n"
    "INSERT INTO message_fts(message_fts) VALUES('optimize');\n"
    "INSERT INTO output_fts(output_fts) VALUES('optimize');";
// Gives the free pages back to the file system, where the file was made
// so (a no-op otherwise).
inline constexpr std::string_view kReturnFreePages = "PRAGMA incremental_vacuum";

// The rules a session's row is derived by from its history (the summary's
// task line and Files, the files, commands and errors stored beside it, the
// search text, the counts of a session listed by a preview, what each reader
// makes of its agent's record kinds), marked in
// the metadata. Raise the
// mark whenever they change: an index marked otherwise, or not at all, is
// read again whole by the next refresh of every agent that the disk has room
// for (persistent_index/rules_upgrade.h), so no row keeps an older rule's
// text for longer.
inline constexpr std::string_view kRowRulesKey = "row_rules";
inline constexpr std::string_view kRowRules = "14";

// Brings the file on a read-write connection up to date. Not a transaction:
// steps done before a failure stay done. A full-text table rebuilt for a new
// layout is refilled from the plain tables, and the stored source signature
// is cleared so the next refresh rebuilds every session's search text.
// How the file keeps what a write replaces until it commits.
enum class IndexJournal {
  // The index in its place: a write-ahead log, so readers read while a
  // refresh writes.
  Shared,
  // A build nobody reads until it is put in place: the rollback journal in
  // memory and no syncs (a build cut short is thrown away), so a build costs
  // about its own size on disk.
  Aside,
};

db::SqliteResult<Unit> ensure_schema(db::SqliteConnection& connection,
                                     IndexJournal journal = IndexJournal::Shared);

// The indexes on the plain tables. A rewrite of every row drops them once
// the old rows are gone (all but the output rows' index while output rows
// remain to be looked up) and makes them again once the new rows are in,
// inside its transaction: built from sorted keys an index costs a fraction
// of the same keys inserted one by one in no order, and the write-ahead log
// takes each of its pages once instead of at each spill of the cache.
db::SqliteResult<Unit> drop_row_indexes(db::SqliteConnection& connection);
db::SqliteResult<Unit> create_row_indexes(db::SqliteConnection& connection);

// Whether a full-text table lacks a column or the tokenizer of this build,
// so the next read-write opening (ensure_schema) rebuilds it. Reads only.
db::SqliteResult<bool> search_tables_outdated(db::SqliteConnection& connection);

// Whether the file holds an index an earlier build wrote, which lacks what a
// refresh now keeps to hold a history that is away (ensure_schema marks it
// so the next refresh reads every source), or holds rows derived by other
// rules. Reads only.
db::SqliteResult<bool> written_by_earlier_build(db::SqliteConnection& connection);

// Whether `table` has a column named exactly `column` (case-sensitive). A
// missing table answers false. Names are program constants, used verbatim.
db::SqliteResult<bool> table_has_column(db::SqliteConnection& connection, std::string_view table,
                                        std::string_view column);

// "ALTER TABLE <table> ADD COLUMN <column> <definition>" unless it is there.
db::SqliteResult<Unit> add_column_if_missing(db::SqliteConnection& connection,
                                             std::string_view table, std::string_view column,
                                             std::string_view definition);

}  // namespace tamsel::persistent_index
