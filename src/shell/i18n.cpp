/*
 * Turns Korean source texts into messages that can be shown in Korean or English. tr looks the
 * text up in the catalogue and builds a LocalizedText that keeps the source and its arguments, so
 * render can produce it again after a switch, while text returns what was built at creation.
 * set_language stores the new language before it tells the listeners, so what they render is
 * already in the new one. The language and the listener registry are plain globals used without a
 * lock, so calls belong on one thread.
 */
#include "shell/i18n.h"

#include <QFile>
#include <QHash>
#include <QPointer>
#include <charconv>
#include <map>
#include <mutex>

#include "base/json.h"

namespace talvenor {

// ---- catalogue ---------------------------------------------------------------

namespace {

// Read once, at the first lookup, and kept for the life of the process. A resource that cannot be
// opened leaves the table empty for good, so it has to be registered before that. With two rows
// for one source text the later one wins.
const QHash<QString, QString>& catalogue() {
    static const QHash<QString, QString> table = [] {
        QHash<QString, QString> t;
        QFile f(QStringLiteral(":/talvenor/i18n/catalogue.json"));
        if (!f.open(QIODevice::ReadOnly)) return t;
        const Json rows = parse_json(f.readAll());
        for (const Json& row : rows) t.insert(to_qstring(row.at("ko")), to_qstring(row.at("en")));
        return t;
    }();
    return table;
}

QString g_language = QStringLiteral("ko");

QString shortest_double(double v) {
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    QString s = QString::fromLatin1(buf, static_cast<qsizetype>(res.ptr - buf));
    // Whole numbers get ".0", so 3 reads "3.0". Text with an exponent, "nan" and "inf" stay as
    // they are, which is what the tests for e, n and i are for.
    if (!s.contains(QLatin1Char('.')) && !s.contains(QLatin1Char('e')) &&
        !s.contains(QLatin1Char('n')) && !s.contains(QLatin1Char('i')))
        s += QLatin1String(".0");
    return s;
}

QString format_number(double v, const QString& fmt) {
    // Supports the fixed-point form ".Nf"; anything else renders shortest text.
    if (fmt.size() >= 3 && fmt.startsWith(QLatin1Char('.')) && fmt.endsWith(QLatin1Char('f'))) {
        bool ok = false;
        int digits = fmt.mid(1, fmt.size() - 2).toInt(&ok);
        // ".2f" leaves "2" here, so 3.14159 becomes "3.14"; ".18f" is over the limit and gets the
        // shortest text.
        if (ok && digits >= 0 && digits <= 17) return QString::number(v, 'f', digits);
    }
    return shortest_double(v);
}

}  // namespace

QStringList supported_languages() {
    return {QStringLiteral("ko"), QStringLiteral("en")};
}

std::optional<QString> english_text(const QString& source) {
    auto it = catalogue().constFind(source);
    if (it == catalogue().constEnd()) return std::nullopt;
    return *it;
}

bool is_catalogue_key(const QString& source) {
    return catalogue().contains(source);
}
int catalogue_size() {
    return static_cast<int>(catalogue().size());
}

// ---- MessageArg ----------------------------------------------------------------

MessageArg::MessageArg(const QString& s) : kind_(Kind::Text), text_(s) {}
MessageArg::MessageArg(const char* s) : kind_(Kind::Text), text_(QString::fromUtf8(s)) {}
MessageArg::MessageArg(int v) : kind_(Kind::Int), int_(v) {}
MessageArg::MessageArg(long v) : kind_(Kind::Int), int_(v) {}
MessageArg::MessageArg(long long v) : kind_(Kind::Int), int_(v) {}
MessageArg::MessageArg(unsigned v) : kind_(Kind::UInt), uint_(v) {}
MessageArg::MessageArg(unsigned long v) : kind_(Kind::UInt), uint_(v) {}
MessageArg::MessageArg(unsigned long long v) : kind_(Kind::UInt), uint_(v) {}
MessageArg::MessageArg(double v) : kind_(Kind::Real), real_(v) {}
MessageArg::MessageArg(const LocalizedText& m)
    : kind_(Kind::Message), message_(std::make_shared<LocalizedText>(m)) {}
MessageArg::~MessageArg() = default;
MessageArg::MessageArg(const MessageArg&) = default;
MessageArg& MessageArg::operator=(const MessageArg&) = default;

QString MessageArg::render(const QString& fmt) const {
    switch (kind_) {
        case Kind::Text:
            return text_;
        case Kind::Int:
            // Any format takes the integer through a double: 5 with ".1f" gives "5.0", and beyond
            // 2^53 digits can be lost.
            return fmt.isEmpty() ? QString::number(int_)
                                 : format_number(static_cast<double>(int_), fmt);
        case Kind::UInt:
            return fmt.isEmpty() ? QString::number(uint_)
                                 : format_number(static_cast<double>(uint_), fmt);
        case Kind::Real:
            return format_number(real_, fmt);
        case Kind::Message:
            // Rendered now instead of taken from text(), so a nested message follows a language
            // switch together with the outer one. The format is ignored.
            return message_->render();
    }
    return {};
}

bool MessageArg::operator==(const MessageArg& o) const {
    // The kind counts too: a signed 5 and an unsigned 5 differ.
    if (kind_ != o.kind_) return false;
    switch (kind_) {
        case Kind::Text:
            return text_ == o.text_;
        case Kind::Int:
            return int_ == o.int_;
        case Kind::UInt:
            return uint_ == o.uint_;
        case Kind::Real:
            return real_ == o.real_;
        case Kind::Message:
            return *message_ == *o.message_;
    }
    return false;
}

// ---- placeholders ----------------------------------------------------------------

QString fill_placeholders(const QString& text, const MessageArgs& args) {
    if (args.empty()) return text;
    QString out;
    out.reserve(text.size() + 16);
    qsizetype i = 0;
    while (i < text.size()) {
        const QChar c = text[i];
        if (c == QLatin1Char('{')) {
            const qsizetype close = text.indexOf(QLatin1Char('}'), i + 1);
            if (close > i) {
                const QString inner = text.mid(i + 1, close - i - 1);
                const qsizetype colon = inner.indexOf(QLatin1Char(':'));
                const QString name = colon < 0 ? inner : inner.left(colon);
                const QString fmt = colon < 0 ? QString() : inner.mid(colon + 1);
                const MessageArg* found = nullptr;
                // No early exit: when a name is given twice, the last value is used.
                for (const auto& [k, v] : args)
                    if (k == name) found = &v;
                if (found) {
                    // The value goes straight to the output and is not scanned again, so braces
                    // inside it stay as text.
                    out += found->render(fmt);
                    i = close + 1;
                    continue;
                }
            }
        }
        // An unknown name loses nothing: only the brace is copied and the scan goes on right
        // behind it. With n = 3, "{a {n}}" becomes "{a 3}".
        out += c;
        ++i;
    }
    return out;
}

// ---- LocalizedText ---------------------------------------------------------------

struct LocalizedText::Data {
    Kind kind = Kind::Plain;
    QString source;  // source text (Localized) or verbatim text (Plain)
    MessageArgs args;
    bool hasValues = false;
    std::vector<LocalizedText> parts;  // Composite only, flattened
    QString rendered;
};

namespace {

QString render_localized(const QString& source, const MessageArgs& args, bool hasValues) {
    QString base = source;
    if (g_language == QLatin1String("en"))
        if (auto en = english_text(source)) base = *en;
    return hasValues ? fill_placeholders(base, args) : base;
}

}  // namespace

LocalizedText::LocalizedText() : d(std::make_shared<Data>()) {}
LocalizedText::LocalizedText(std::shared_ptr<const Data> data) : d(std::move(data)) {}

LocalizedText LocalizedText::plain(const QString& text) {
    auto data = std::make_shared<Data>();
    data->kind = Kind::Plain;
    data->source = text;
    data->rendered = text;
    return LocalizedText(std::move(data));
}

LocalizedText LocalizedText::localized(const QString& source, const MessageArgs& args,
                                       bool hasValues) {
    auto data = std::make_shared<Data>();
    data->kind = Kind::Localized;
    data->source = source;
    data->args = args;
    data->hasValues = hasValues;
    data->rendered = render_localized(source, args, hasValues);
    return LocalizedText(std::move(data));
}

LocalizedText::Kind LocalizedText::kind() const {
    return d->kind;
}
// A catalogue message does not count as empty even if it rendered to nothing, because rendered
// reflects only the language at creation.
bool LocalizedText::is_empty() const {
    return d->rendered.isEmpty() && d->kind != Kind::Localized;
}
const QString& LocalizedText::text() const {
    return d->rendered;
}
const QString& LocalizedText::source() const {
    return d->source;
}
const MessageArgs& LocalizedText::args() const {
    return d->args;
}
bool LocalizedText::has_values() const {
    return d->hasValues;
}

std::vector<LocalizedText> LocalizedText::parts() const {
    if (d->kind == Kind::Composite) return d->parts;
    return {*this};
}

QString LocalizedText::render() const {
    switch (d->kind) {
        case Kind::Plain:
            return d->source;
        case Kind::Localized:
            return render_localized(d->source, d->args, d->hasValues);
        case Kind::Composite: {
            QString out;
            for (const auto& p : d->parts) out += p.render();
            return out;
        }
    }
    return {};
}

// Both sides are split into their parts, so no part is itself a composite and (a + b) + c equals a
// + (b + c). Keeping the parts instead of only the joined string lets render translate each one
// again.
LocalizedText operator+(const LocalizedText& a, const LocalizedText& b) {
    auto data = std::make_shared<LocalizedText::Data>();
    data->kind = LocalizedText::Kind::Composite;
    for (const auto* side : {&a, &b})
        for (const auto& p : side->parts()) data->parts.push_back(p);
    data->rendered = a.text() + b.text();
    return LocalizedText(std::move(data));
}

LocalizedText operator+(const LocalizedText& a, const QString& b) {
    return a + LocalizedText::plain(b);
}
LocalizedText operator+(const QString& a, const LocalizedText& b) {
    return LocalizedText::plain(a) + b;
}

// rendered is left out: the same message built under two languages compares equal.
bool LocalizedText::operator==(const LocalizedText& o) const {
    if (d == o.d) return true;
    if (d->kind != o.d->kind) return false;
    if (d->kind == Kind::Composite) return d->parts == o.d->parts;
    return d->source == o.d->source && d->args == o.d->args && d->hasValues == o.d->hasValues;
}

// ---- tr / render -------------------------------------------------------------------

LocalizedText tr(const QString& source, const MessageArgs& args) {
    // The lookup needs the template with its placeholders still in; a text already filled in would
    // normally not match a key.
    if (is_catalogue_key(source)) return LocalizedText::localized(source, args, !args.empty());
    // Filled in at once: a text outside the catalogue keeps its wording after a language switch,
    // nested messages included.
    return LocalizedText::plain(fill_placeholders(source, args));
}

LocalizedText tr(const QString& source) {
    return tr(source, MessageArgs{});
}

LocalizedText tr_values(const QString& source, const std::vector<MessageArg>& values) {
    MessageArgs args;
    for (std::size_t i = 0; i < values.size(); ++i)
        args.emplace_back(QStringLiteral("value%1").arg(i), values[i]);
    return tr(source, args);
}

QString render_message(const LocalizedText& value) {
    return value.render();
}
QString render_message(const QString& plain) {
    return plain;
}

// ---- language and listeners -----------------------------------------------------------

namespace {

struct Registration {
    LanguageListener listener;
    // Tells a listener that had no owner from one whose owner has died; owner is null in both
    // cases.
    bool weak = false;
    QPointer<QObject> owner;
};

// Ordered by id, so listeners are called in the order they subscribed.
std::map<int, Registration>& registry() {
    static std::map<int, Registration> r;
    return r;
}
int g_nextRegistration = 1;

}  // namespace

QString get_language() {
    return g_language;
}

void set_language(const QString& language) {
    if (!supported_languages().contains(language))
        throw std::invalid_argument("Unsupported UI language");
    if (language == g_language) return;
    g_language = language;
    // Walk a snapshot: listeners may subscribe or unsubscribe while notified.
    const auto snapshot = registry();
    for (const auto& [id, reg] : snapshot) {
        // An earlier listener may have removed this one since the snapshot was taken. One added
        // meanwhile is first called at the next switch.
        if (!registry().count(id)) continue;
        if (reg.weak && reg.owner.isNull()) {
            registry().erase(id);
            continue;
        }
        try {
            // Any other exception ends the walk: the language is already switched and the later
            // listeners are not called.
            reg.listener(language);
        } catch (const ListenerGone&) {
            // Only a listener whose object is gone is dropped; any other error
            // (a writer or system error in a panel) reaches the caller, and the
            // listener keeps following later switches.
            registry().erase(id);
        }
    }
}

Unsubscribe subscribe_language(LanguageListener listener, QObject* owner) {
    const int id = g_nextRegistration++;
    Registration reg;
    reg.listener = std::move(listener);
    // An owner's death does not remove the entry by itself; the next switch does, without calling
    // the listener. With no owner the entry stays until it is unsubscribed or the listener throws
    // ListenerGone.
    reg.weak = owner != nullptr;
    reg.owner = owner;
    registry().emplace(id, std::move(reg));
    // Ids are not reused, so calling this twice removes nothing else.
    return [id] { registry().erase(id); };
}

// Includes entries whose owner has died since the last switch.
int language_listener_count() {
    return static_cast<int>(registry().size());
}

}  // namespace talvenor
