// The source line: which MIDI file a music project was made from, and the
// warnings the writer raised while importing it.
#include <QLabel>
#include <algorithm>
#include <vector>

#include "base/text_cut.h"
#include "music/editor/music_editor.h"

namespace talvenor {

namespace {

// JSON text with keys sorted at every level, ", " between entries and ": "
// between keys and values, non-ASCII characters kept: the form people read
// in import metadata.
std::string readable_json(const Json& v) {
    if (v.is_object()) {
        // Sorting a separate key list fixes the order whatever order the object iterates in:
        // {"b":1,"a":[2,3]} becomes {"a": [2, 3], "b": 1}.
        std::vector<std::string> keys;
        for (auto it = v.begin(); it != v.end(); ++it) keys.push_back(it.key());
        std::sort(keys.begin(), keys.end());
        std::string out = "{";
        for (std::size_t i = 0; i < keys.size(); ++i) {
            if (i) out += ", ";
            out += Json(keys[i]).dump() + ": " + readable_json(v[keys[i]]);
        }
        return out + "}";
    }
    if (v.is_array()) {
        std::string out = "[";
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (i) out += ", ";
            out += readable_json(v[i]);
        }
        return out + "]";
    }
    // The replace handler puts a substitute character where a string holds invalid UTF-8; the
    // default handler would throw.
    return v.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// A missing member gives an empty text, a string comes without its quotes, and other values appear
// as compact JSON, so 1234 reads "1234".
QString text_of(const Json* v) {
    if (!v) return {};
    if (v->is_string()) return to_qstring(*v);
    return QString::fromStdString(v->dump(-1, ' ', false, Json::error_handler_t::replace));
}

}  // namespace

// Anything but an object is stored as null, which render_source() takes as having no source.
void MusicEditor::set_source(const Json& metadata) {
    source_ = metadata.is_object() ? metadata : Json();
    render_source();
}

void MusicEditor::render_source() {
    if (!source_.is_object()) {
        source_line_->clear();
        source_line_->setToolTip(QString());
        source_line_->hide();
        return;
    }
    const QString filename = first_code_points(text_of(member(source_, "filename")), 160);
    // The tooltip gets up to 64 characters, the full length of a SHA-256 in hex; the visible line
    // shows the first 12.
    const QString sha = first_code_points(text_of(member(source_, "sha256")), 64);
    const Json* bytes = member(source_, "bytes");
    const QString bytesText = bytes ? text_of(bytes) : QStringLiteral("?");
    LocalizedText line =
        talvenor::tr(QStringLiteral("입력 MIDI: {filename} · {bytes}바이트 · SHA-256 {sha}"),
                     {{"filename", filename}, {"bytes", bytesText}, {"sha", sha.left(12)}});
    QStringList details{filename, QStringLiteral("SHA-256 ") + sha};
    const Json* warnings = member(source_, "warnings");
    if (warnings && warnings->is_array()) {
        const std::size_t listed = warnings->size();
        for (std::size_t i = 0; i < std::min<std::size_t>(16, listed); ++i)
            details << first_code_points(text_of(&(*warnings)[i]), 600);
        // The stated total wins over the list length when it is a non-negative integer: 16 listed
        // with a warning_count of 40 reads 40, while -1 leaves 16.
        long long count = static_cast<long long>(listed);
        if (const Json* c = member(source_, "warning_count"))
            if (const auto n = strict_int64(*c); n && *n >= 0) count = *n;
        if (count > 0)
            line = line + talvenor::tr(QStringLiteral(" · 가져오기 주의 {count}개 (상세: 도움말)"),
                                       {{"count", count}});
        // The note appears if the metadata says the list was cut or if the loop above cut it: with
        // 20 listed, 16 are shown.
        const Json* truncated = member(source_, "warnings_truncated");
        if ((truncated && truncated->is_boolean() && truncated->get<bool>()) || listed > 16)
            details
                << talvenor::tr(QStringLiteral("일부 가져오기 주의 메시지만 표시합니다.")).text();
    }
    if (const Json* meta = member(source_, "metadata"); meta && meta->is_object())
        details << first_code_points(QString::fromStdString(readable_json(*meta)), 3000);
    source_line_->setText(line.text());
    // The pre element keeps the line breaks, and escaping shows markup in file names or warnings
    // literally. Apostrophes are replaced after toHtmlEscaped(), which would otherwise turn the &
    // of &#x27; into &amp;.
    source_line_->setToolTip(QStringLiteral("<pre>") +
                             details.join(QLatin1Char('\n'))
                                 .toHtmlEscaped()
                                 .replace(QLatin1Char('\''), QStringLiteral("&#x27;")) +
                             QStringLiteral("</pre>"));
    source_line_->show();
}

}  // namespace talvenor
