// Messages and live language switching: every text the application owns is
// written once in Korean and rendered in Korean or English. Message values keep
// their source and values so they can be rendered again after a switch; raw text
// (file names, writer errors, user data) is never translated.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace talvenor {

class LocalizedText;

// One value that fills a placeholder: text, an integer, a floating-point number
// or another message value (rendered in the current language when filled).
class MessageArg {
  public:
    MessageArg(const QString& s);
    MessageArg(const char* s);
    MessageArg(int v);
    MessageArg(long v);
    MessageArg(long long v);
    MessageArg(unsigned v);
    MessageArg(unsigned long v);
    MessageArg(unsigned long long v);
    MessageArg(double v);
    MessageArg(const LocalizedText& m);
    ~MessageArg();
    MessageArg(const MessageArg&);
    MessageArg& operator=(const MessageArg&);

    // Rendering of the value in the current language, with an optional format
    // format (".1f": one digit after the point).
    QString render(const QString& fmt = {}) const;
    bool operator==(const MessageArg& o) const;

  private:
    enum class Kind { Text, Int, UInt, Real, Message } kind_;
    QString text_;
    long long int_ = 0;
    unsigned long long uint_ = 0;
    double real_ = 0;
    std::shared_ptr<LocalizedText> message_;
};

using MessageArgs = std::vector<std::pair<QString, MessageArg>>;

// A message value: plain text (shown verbatim), a catalogue message (source
// text + values), or a composite of parts joined in order.
class LocalizedText {
  public:
    LocalizedText();  // the empty plain text
    static LocalizedText plain(const QString& text);
    static LocalizedText localized(const QString& source, const MessageArgs& args, bool hasValues);

    enum class Kind { Plain, Localized, Composite };
    Kind kind() const;
    bool is_plain() const { return kind() == Kind::Plain; }
    bool is_empty() const;

    // The rendering in the language that was current when the value was made.
    const QString& text() const;
    operator QString() const { return text(); }
    // Source text (Localized) or the verbatim text (Plain); empty for composites.
    const QString& source() const;
    const MessageArgs& args() const;
    bool has_values() const;
    // Flattened parts of a composite (a single-element list for other kinds).
    std::vector<LocalizedText> parts() const;

    // Rendered again in the current language.
    QString render() const;

    friend LocalizedText operator+(const LocalizedText& a, const LocalizedText& b);
    friend LocalizedText operator+(const LocalizedText& a, const QString& b);
    friend LocalizedText operator+(const QString& a, const LocalizedText& b);
    bool operator==(const LocalizedText& o) const;

  private:
    struct Data;
    std::shared_ptr<const Data> d;
    explicit LocalizedText(std::shared_ptr<const Data> data);
};

// Supported languages, in order.
QStringList supported_languages();

// Catalogue access: English text for a Korean source, if it is a key.
std::optional<QString> english_text(const QString& source);
bool is_catalogue_key(const QString& source);
int catalogue_size();

// Fills {name} and {name:.1f} placeholders of text. Without values, the text is
// returned as written.
QString fill_placeholders(const QString& text, const MessageArgs& args);

// A message value for a catalogue key (rendered in the current language), or,
// for any other text, that text with the values filled in.
LocalizedText tr(const QString& source, const MessageArgs& args);
LocalizedText tr(const QString& source);
// Convenience for positional placeholders {value0}, {value1}, …
LocalizedText tr_values(const QString& source, const std::vector<MessageArg>& values);

QString render_message(const LocalizedText& value);
QString render_message(const QString& plain);

QString get_language();
// Throws std::invalid_argument("Unsupported UI language") for anything but "ko"/"en".
void set_language(const QString& language);

// Thrown by a listener whose underlying object is gone; the registry drops it.
struct ListenerGone : std::runtime_error {
    ListenerGone() : std::runtime_error("listener target destroyed") {}
};

using LanguageListener = std::function<void(const QString&)>;
using Unsubscribe = std::function<void()>;
// Registers a listener. With an owner, the listener is held weakly: once the
// owner is destroyed the registration is dropped on the next change. Returns
// an unsubscribe function (calling it twice is harmless).
Unsubscribe subscribe_language(LanguageListener listener, QObject* owner = nullptr);
// Number of live registrations (for diagnostics and tests).
int language_listener_count();

}  // namespace talvenor
