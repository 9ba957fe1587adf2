/*
 * Parses whole JSON replies and reads their members strictly through ObjectReader, reporting
 * decodingFailed errors that name the record and member. Every typed read passes through member:
 * it stops once an error is kept, treats missing and null alike, and rejects a wrong type.
 * sliceArray scans a top-level JSON array once, tracking strings, escapes and nesting depth, and
 * cuts it at top-level commas into arrays that parse on their own.
 */
#include "Services/WireDecoding.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>
#include <algorithm>

namespace tamsel::app::wire {

namespace {

ServiceResult<QJsonDocument> parseDocument(const QByteArray& json) {
  QJsonParseError error{};
  // Any parse error is reported with Qt's message and the byte offset where it occurred.
  QJsonDocument document = QJsonDocument::fromJson(json, &error);
  if (error.error != QJsonParseError::NoError)
    return decodingError(QStringLiteral("The reply is not valid JSON (%1 at offset %2)")
                             .arg(error.errorString())
                             .arg(error.offset));
  return document;
}

QLatin1StringView typeName(QJsonValue::Type type) {
  switch (type) {
    case QJsonValue::String:
      return QLatin1StringView("a string");
    case QJsonValue::Double:
      return QLatin1StringView("a number");
    case QJsonValue::Bool:
      return QLatin1StringView("true or false");
    case QJsonValue::Array:
      return QLatin1StringView("an array");
    case QJsonValue::Object:
      return QLatin1StringView("an object");
    // Only the five types that member asks for have a name; any other type reads generically.
    default:
      return QLatin1StringView("of the expected type");
  }
}

}  // namespace

QList<QByteArray> sliceArray(const QByteArray& json, int parts, qsizetype minimumBytes) {
  const auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  qsizetype first = 0;
  // For an empty text, last starts at -1, so neither trim loop runs and the size check below
  // rejects it.
  qsizetype last = json.size() - 1;
  while (first <= last && isBlank(json[first])) ++first;
  while (last >= first && isBlank(json[last])) --last;
  // The trimmed text must span more than twice minimumBytes and be wrapped in brackets, or there
  // is nothing worth cutting.
  if (parts < 2 || last - first < 2 * minimumBytes || json[first] != '[' || json[last] != ']')
    return {};
  const qsizetype begin = first + 1;
  const qsizetype end = last;  // the closing bracket
  // The target distance between cuts, never below minimumBytes. With begin 1, end 1001, parts 4
  // and minimumBytes 100, step is max(100, 250) = 250, so the first cut is sought from offset 251.
  const qsizetype step = std::max(minimumBytes, (end - begin) / parts);

  // Cuts at commas between top-level elements; a cut needs an element on
  // both sides, so a stray comma still fails in the slice that holds it.
  QList<qsizetype> cuts;
  int depth = 0;
  bool inString = false;
  bool escaped = false;
  bool sinceCut = false;  // anything but blanks since the last cut
  qsizetype nextTarget = begin + step;
  for (qsizetype i = begin; i < end; ++i) {
    const char c = json[i];
    // Inside a string, brackets and commas are plain text. A backslash makes the next character
    // plain, so an escaped quote doesn't end the string.
    if (inString) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        inString = false;
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      ++depth;
    } else if (c == ']' || c == '}') {
      // A closing bracket with no opener means the text is not one array.
      if (--depth < 0) return {};
    } else if (c == ',' && depth == 0 && i >= nextTarget && sinceCut && end - i > minimumBytes) {
      cuts.append(i);
      sinceCut = false;
      nextTarget = i + step;
      continue;
    }
    if (!isBlank(c)) sinceCut = true;
  }
  // An unfinished string, unbalanced nesting, nothing after the last cut, or no cut at all gives
  // an empty result, and the caller then parses the text whole.
  if (inString || depth != 0 || !sinceCut || cuts.isEmpty()) return {};

  QList<QByteArray> slices;
  qsizetype from = begin;
  // Adding end as the last cut makes the final slice run to the closing bracket. Each slice
  // re-wraps its elements in brackets and drops the comma at its cut.
  cuts.append(end);
  for (const qsizetype cut : std::as_const(cuts)) {
    QByteArray slice;
    slice.reserve(cut - from + 2);
    slice.append('[').append(json.constData() + from, cut - from).append(']');
    slices.append(std::move(slice));
    from = cut + 1;
  }
  return slices;
}

ServiceError decodingError(const QString& message) {
  // The same text serves as both the message and the description.
  return ServiceError{ServiceError::Kind::decodingFailed, message, message};
}

ServiceResult<QJsonArray> parseArray(const QByteArray& json) {
  auto document = parseDocument(json);
  if (!document) return document.error();
  if (!document->isArray()) return decodingError(QStringLiteral("The reply is not a JSON array"));
  return document->array();
}

ServiceResult<QJsonObject> parseObject(const QByteArray& json) {
  auto document = parseDocument(json);
  if (!document) return document.error();
  if (!document->isObject()) return decodingError(QStringLiteral("The reply is not a JSON object"));
  return document->object();
}

ObjectReader::ObjectReader(const QJsonObject& object, QString record)
    : object_(object), record_(std::move(record)) {}

void ObjectReader::fail(const QString& message) {
  // Only the first failure is kept, so the error points at the earliest bad member.
  if (!error_) error_ = message;
}

// An undefined value means absent (or already failed); the caller reads the
// typed value only from a defined one.
QJsonValue ObjectReader::member(QStringView key, bool required, QJsonValue::Type type) {
  // After a failure every read returns undefined, so later typed reads yield defaults and add no
  // error.
  if (error_) return QJsonValue(QJsonValue::Undefined);
  const QJsonValue value = object_.value(key);
  // Null counts as absent: an optional null reads as no value, and a required null fails as
  // missing.
  if (value.isUndefined() || value.isNull()) {
    if (required)
      fail(QStringLiteral("%1 is missing its required member \"%2\"").arg(record_, key));
    return QJsonValue(QJsonValue::Undefined);
  }
  // The type must match exactly; a number written as a string fails, with no coercion.
  if (value.type() != type) {
    fail(QStringLiteral("%1 member \"%2\" is not %3").arg(record_, key, typeName(type)));
    return QJsonValue(QJsonValue::Undefined);
  }
  return value;
}

std::optional<qint64> ObjectReader::integer(QStringView key, bool required, bool nonNegative) {
  const QJsonValue value = member(key, required, QJsonValue::Double);
  if (value.isUndefined()) return std::nullopt;
  // toInteger keeps integers beyond 2^53 exact, and answers its default for
  // a fraction or a number outside the 64-bit range: two defaults tell that
  // apart from a real value.
  const qint64 number = value.toInteger(0);
  // A fraction such as 2.5 gives 0 and then 1, so it is rejected. A real 0 gives 0 both times and
  // is kept.
  const bool whole = number == value.toInteger(1);
  if (!whole || (nonNegative && number < 0)) {
    fail(QStringLiteral("%1 member \"%2\" is not a %3whole number in range")
             .arg(record_, key, nonNegative ? QStringLiteral("non-negative ") : QString()));
    return std::nullopt;
  }
  return number;
}

QString ObjectReader::requiredString(QStringView key) {
  return member(key, true, QJsonValue::String).toString();
}

std::optional<QString> ObjectReader::optionalString(QStringView key) {
  const QJsonValue value = member(key, false, QJsonValue::String);
  if (value.isUndefined()) return std::nullopt;
  return value.toString();
}

qint64 ObjectReader::requiredInteger(QStringView key) {
  // A missing or failed required integer returns 0, so callers must check failed() rather than the
  // value.
  return integer(key, true, false).value_or(0);
}

std::optional<qint64> ObjectReader::optionalInteger(QStringView key) {
  return integer(key, false, false);
}

qint64 ObjectReader::requiredMillis(QStringView key) {
  // Like requiredInteger, except that a negative value fails.
  return integer(key, true, true).value_or(0);
}

std::optional<qint64> ObjectReader::optionalMillis(QStringView key) {
  return integer(key, false, true);
}

bool ObjectReader::requiredBool(QStringView key) {
  // A failed read gives false from the undefined value.
  return member(key, true, QJsonValue::Bool).toBool();
}

std::optional<bool> ObjectReader::optionalBool(QStringView key) {
  const QJsonValue value = member(key, false, QJsonValue::Bool);
  if (value.isUndefined()) return std::nullopt;
  return value.toBool();
}

QJsonArray ObjectReader::requiredArray(QStringView key) {
  // A failed read gives an empty array.
  return member(key, true, QJsonValue::Array).toArray();
}

std::optional<QJsonArray> ObjectReader::optionalArray(QStringView key) {
  const QJsonValue value = member(key, false, QJsonValue::Array);
  if (value.isUndefined()) return std::nullopt;
  return value.toArray();
}

}  // namespace tamsel::app::wire
