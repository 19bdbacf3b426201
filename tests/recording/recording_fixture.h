// Test recordings written into temporary project folders: a manifest and its
// media/<sha>.png snapshots, built from a valid base that each test bends.
#pragma once

#include <QColor>
#include <QImage>
#include <QString>
#include <QTemporaryDir>

#include "base/json.h"
#include "recording/recording.h"

namespace talvenor::testing {

QByteArray png_bytes(const QImage& image);
QImage solid_image(int w, int h, const QColor& colour);

class RecordingFixture {
  public:
    RecordingFixture();

    QString root() const { return dir_.path(); }
    QString folder() const { return root() + "/" + relative_folder(); }
    static QString relative_folder() { return QStringLiteral(".talvenor/recordings/rec-1"); }
    QString manifest_path() const { return folder() + "/manifest.json"; }

    // Writes a snapshot file and returns its snapshot record (effective time 0).
    Json add_snapshot(const QImage& image);
    // Appends an event; the snapshot record goes under "frame" when given.
    Json& add_event(const QString& type, std::int64_t elapsed_ms, const Json& frame = Json());
    // Appends a prompt and its prompt event.
    void add_prompt(const QString& id, const QString& text, std::int64_t elapsed_ms,
                    const QString& source = QStringLiteral("app"));
    // A frame event showing a solid colour from effective_ms.
    Json add_frame(std::int64_t elapsed_ms, const QColor& colour, std::int64_t effective_ms = -1,
                   int w = 64, int h = 48);

    Json manifest;
    void write() const;
    void write_raw(const QByteArray& bytes) const;
    RecordingPtr load() const;

  private:
    QTemporaryDir dir_;
};

// The message of the RecordingError fn throws, or "" when it throws none.
QString recording_error_of(const std::function<void()>& fn);

}  // namespace talvenor::testing
