#include "Services/WireDecoding.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>

namespace tamsel::app::wire {

namespace {

ServiceResult<QJsonDocument> parseDocument(const QByteArray& json) {
  QJsonParseError error{};
  QJsonDocument document = QJsonDocument::fromJson(json, &error);
  if (error.error != QJsonParseError::NoError)
    return decodingError(QStringLiteral("The reply is not valid JSON (%1 at offset %2)")
                             .arg(error.errorString())
                             .arg(error.offset));
  return document;
}

}  // namespace

ServiceError decodingError(const QString& message) {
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
  if (!document->isObject())
    return decodingError(QStringLiteral("The reply is not a JSON object"));
  return document->object();
}

ObjectReader::ObjectReader(const QJsonObject& object, QString record)
    : object_(object), record_(std::move(record)) {}

void ObjectReader::fail(const QString& message) {
  if (!error_) error_ = message;
}

// An undefined value means absent (or already failed); the caller reads the
// typed value only from a defined one.
QJsonValue ObjectReader::member(QStringView key, bool required, const char* type) {
  if (error_) return QJsonValue(QJsonValue::Undefined);
  const QJsonValue value = object_.value(key);
  if (value.isUndefined() || value.isNull()) {
    if (required)
      fail(QStringLiteral("%1 is missing its required member \"%2\"").arg(record_, key));
    return QJsonValue(QJsonValue::Undefined);
  }
  const QLatin1StringView expected(type);
  const bool matches = (expected == QLatin1StringView("a string") && value.isString()) ||
                       (expected == QLatin1StringView("a number") && value.isDouble()) ||
                       (expected == QLatin1StringView("true or false") && value.isBool()) ||
                       (expected == QLatin1StringView("an array") && value.isArray());
  if (!matches) {
    fail(QStringLiteral("%1 member \"%2\" is not %3").arg(record_, key, expected));
    return QJsonValue(QJsonValue::Undefined);
  }
  return value;
}

std::optional<qint64> ObjectReader::integer(QStringView key, bool required, bool nonNegative) {
  const QJsonValue value = member(key, required, "a number");
  if (value.isUndefined()) return std::nullopt;
  // toInteger keeps integers beyond 2^53 exact, and answers its default for
  // a fraction or a number outside the 64-bit range: two defaults tell that
  // apart from a real value.
  const qint64 number = value.toInteger(0);
  const bool whole = number == value.toInteger(1);
  if (!whole || (nonNegative && number < 0)) {
    fail(QStringLiteral("%1 member \"%2\" is not a %3whole number in range")
             .arg(record_, key, nonNegative ? QStringLiteral("non-negative ") : QString()));
    return std::nullopt;
  }
  return number;
}

QString ObjectReader::requiredString(QStringView key) {
  return member(key, true, "a string").toString();
}

std::optional<QString> ObjectReader::optionalString(QStringView key) {
  const QJsonValue value = member(key, false, "a string");
  if (value.isUndefined()) return std::nullopt;
  return value.toString();
}

qint64 ObjectReader::requiredInteger(QStringView key) {
  return integer(key, true, false).value_or(0);
}

std::optional<qint64> ObjectReader::optionalInteger(QStringView key) {
  return integer(key, false, false);
}

qint64 ObjectReader::requiredMillis(QStringView key) { return integer(key, true, true).value_or(0); }

std::optional<qint64> ObjectReader::optionalMillis(QStringView key) {
  return integer(key, false, true);
}

bool ObjectReader::requiredBool(QStringView key) {
  return member(key, true, "true or false").toBool();
}

std::optional<bool> ObjectReader::optionalBool(QStringView key) {
  const QJsonValue value = member(key, false, "true or false");
  if (value.isUndefined()) return std::nullopt;
  return value.toBool();
}

QJsonArray ObjectReader::requiredArray(QStringView key) {
  return member(key, true, "an array").toArray();
}

std::optional<QJsonArray> ObjectReader::optionalArray(QStringView key) {
  const QJsonValue value = member(key, false, "an array");
  if (value.isUndefined()) return std::nullopt;
  return value.toArray();
}

}  // namespace tamsel::app::wire
