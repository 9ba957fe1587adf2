#pragma once

// Strict readers for the JSON that the core library and the probe write. A
// required member must be present, not null and of its JSON type; an
// optional member may be missing or null (both give no value) but must
// otherwise be of its type; integers must be whole numbers that fit a signed
// 64-bit integer, read exactly (values above 2^53 included). The first
// mistake is kept and every later read of the same reader is ignored, so a
// record reader reads all its members and then asks once whether it failed.

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringView>
#include <optional>

#include "Services/ServiceResult.h"

namespace tamsel::app::wire {

// The whole text as one JSON array, or one JSON object.
ServiceResult<QJsonArray> parseArray(const QByteArray& json);
ServiceResult<QJsonObject> parseObject(const QByteArray& json);

// The text of one JSON array cut into at most `parts` arrays of whole
// elements, in order, each of at least `minimumBytes`, so a large reply can
// be parsed on several threads. Nothing when the text is too small to cut or
// does not look like one array: the caller then parses it whole, and so
// reports any fault exactly as before.
QList<QByteArray> sliceArray(const QByteArray& json, int parts, qsizetype minimumBytes);

// A decoding failure with `message` as its text and description.
ServiceError decodingError(const QString& message);

class ObjectReader {
 public:
  // `record` names the record in error messages ("ProbeSession").
  ObjectReader(const QJsonObject& object, QString record);

  QString requiredString(QStringView key);
  std::optional<QString> optionalString(QStringView key);
  qint64 requiredInteger(QStringView key);
  std::optional<qint64> optionalInteger(QStringView key);
  // Milliseconds since 1970: a non-negative whole number.
  qint64 requiredMillis(QStringView key);
  std::optional<qint64> optionalMillis(QStringView key);
  bool requiredBool(QStringView key);
  std::optional<bool> optionalBool(QStringView key);
  QJsonArray requiredArray(QStringView key);
  std::optional<QJsonArray> optionalArray(QStringView key);

  // Records a failure found by the caller (an element of a nested array).
  void fail(const QString& message);
  bool failed() const { return error_.has_value(); }
  const std::optional<QString>& error() const { return error_; }

 private:
  QJsonValue member(QStringView key, bool required, QJsonValue::Type type);
  std::optional<qint64> integer(QStringView key, bool required, bool nonNegative);

  QJsonObject object_;
  QString record_;
  std::optional<QString> error_;
};

// Reads every element of `array` as an object with `readOne` (which takes an
// ObjectReader and returns the record); fails on the first element that is
// no object or does not read.
template <class Record, class ReadOne>
ServiceResult<QList<Record>> readArray(const QJsonArray& array, const QString& record,
                                       ReadOne readOne) {
  QList<Record> out;
  out.reserve(array.size());
  for (qsizetype i = 0; i < array.size(); ++i) {
    const QJsonValue element = array.at(i);
    if (!element.isObject())
      return decodingError(
          QStringLiteral("%1 at index %2 is not a JSON object").arg(record).arg(i));
    ObjectReader reader(element.toObject(), record);
    Record value = readOne(reader);
    if (reader.failed())
      return decodingError(QStringLiteral("%1 (element %2)").arg(*reader.error()).arg(i));
    out.append(std::move(value));
  }
  return out;
}

}  // namespace tamsel::app::wire
