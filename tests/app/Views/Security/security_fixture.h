/*
 * Builds SecurityFinding values for the security view tests. securityFinding fills every field a
 * finding needs from a single id. threeFindings starts three findings from it and overrides each
 * one's agent, session, message, project, source path, label and excerpt, so each finding in the
 * list differs from the others.
 */
#pragma once

// Three findings as the scan reports them: a high-risk key with a source
// file, a medium token whose source path is blank, and a password found in a
// message without id.

#include "Models/SecurityReview.h"

namespace tamsel::app::testing {

// Fills every field from the id alone: for "f-token" the session is "codex:s-f-token" and the
// message "m-f-token", with a token kind, label and redacted excerpt. sourcePath is left as the
// struct constructs it, and each caller overrides what its case needs.
inline SecurityFinding securityFinding(QString id, QString severity = "medium") {
  SecurityFinding f;
  f.id = std::move(id);
  f.sessionID = "codex:s-" + f.id;
  f.agent = CodeAgent::codex;
  f.projectPath = "/work/app";
  f.messageID = "m-" + f.id;
  f.kind = "token";
  f.label = "Access token";
  f.severity = std::move(severity);
  f.excerpt = "token = [redacted token]";
  return f;
}

inline QList<SecurityFinding> threeFindings() {
  SecurityFinding key = securityFinding("f-key", "high");
  key.agent = CodeAgent::claudeCode;
  key.sessionID = "claude:7c1e";
  key.messageID = "msg-0042";
  key.projectPath = "/home/ada/projects/payments-service";
  key.sourcePath = "/home/ada/.claude/projects/payments-service/7c1e.jsonl";
  key.kind = "openai_api_key";
  key.label = "OpenAI API key";
  key.excerpt = "export OPENAI_API_KEY=[redacted OpenAI API key]\n# then run the tests";

  SecurityFinding token = securityFinding("f-token", "medium");
  token.agent = CodeAgent::cursor;
  token.sessionID = "cursor:91ab";
  token.messageID = "b17";
  token.projectPath = "/home/ada/projects/site";
  token.sourcePath = "   ";
  token.label = "GitHub token";
  token.excerpt = "git remote set-url origin https://[redacted GitHub token]@github.com/ada/site";

  // The severity is spelled "High" here against "high" on the key, so both spellings reach
  // whatever reads severity.
  SecurityFinding password = securityFinding("f-password", "High");
  password.agent = CodeAgent::amp;
  password.sessionID = "amp:T-33";
  password.messageID = "";
  password.projectPath = "/home/ada/projects/infra";
  password.label = "Password";
  password.excerpt = "DB_PASSWORD=[redacted password]";
  return {key, token, password};
}

}  // namespace tamsel::app::testing
