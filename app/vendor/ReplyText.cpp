/*
 * Turns raw reply bytes into yes or no answers. The plain text checks go straight through
 * LeadingInteger, while the JSON checks parse first and then choose a reading by the type of
 * "code". Unreadable JSON is a plain no for JsonCodeIsOne, but UploadReplyCode keeps it apart as
 * nullopt.
 */
#include "app/vendor/ReplyText.h"

#include <json/json.h>

#include <limits>
#include <memory>

#include "platform/defaults/UserDefaults.h"

namespace tovrel {

namespace {

// A bare top-level value is allowed when `bare`, as the reports' JSON reader allows it.
std::optional<Json::Value> ParseJson(const QByteArray& data, bool bare) {
  Json::CharReaderBuilder builder;
  // Text after the first JSON value makes the parse fail, so {"code":1} followed by other words is
  // refused.
  builder["failIfExtra"] = true;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  std::string errors;
  if (data.isEmpty() || !reader->parse(data.constData(), data.constData() + data.size(), &root, &errors)) return std::nullopt;
  if (!bare && !root.isObject() && !root.isArray()) return std::nullopt;
  return root;
}

}  // namespace

int64_t LeadingInteger(const QString& text) {
  qsizetype i = 0;
  while (i < text.size() && (text[i] == u' ' || text[i] == u'\t' || text[i] == u'\n' || text[i] == u'\r')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  int64_t value = 0;
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    const int digit = text[i].unicode() - u'0';
    // Compares before multiplying, so the product cannot overflow. Once at the maximum, the value
    // stays there for all further digits, and its negation still fits.
    value = value > (kMax - digit) / 10 ? kMax : value * 10 + digit;
  }
  return negative ? -value : value;
}

bool ActionReplyOk(const QByteArray& reply) { return LeadingInteger(QString::fromUtf8(reply)) >= 1; }

bool TextIsOne(const QByteArray& reply) { return LeadingInteger(QString::fromUtf8(reply)) == 1; }

bool JsonCodeIsOne(const QByteArray& reply) {
  const auto root = ParseJson(reply, true);
  if (!root || !root->isObject() || !root->isMember("code")) return false;
  const Json::Value& code = (*root)["code"];
  if (code.isBool()) return code.asBool();
  if (code.isIntegral()) return code.isInt64() ? code.asInt64() == 1 : false;
  // The fraction is cut off: 1.9 passes as 1, 0.9 does not.
  if (code.isDouble()) return static_cast<int64_t>(code.asDouble()) == 1;
  if (code.isString()) return LeadingInteger(QString::fromStdString(code.asString())) == 1;
  return false;
}

std::optional<bool> UploadReplyCode(const QByteArray& reply) {
  const auto root = ParseJson(reply, false);
  if (!root) return std::nullopt;
  if (!root->isObject() || !root->isMember("code")) return false;
  const Json::Value& code = (*root)["code"];
  if (code.isBool()) return code.asBool();
  // Any non-zero number counts here, so 2 and 0.5 are true, unlike in JsonCodeIsOne.
  if (code.isNumeric()) return code.asDouble() != 0;
  if (code.isString()) return DefaultsTextBool(QString::fromStdString(code.asString()));
  return false;
}

}  // namespace tovrel
