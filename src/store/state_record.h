// The state record: everything the document window and its editors show for
// one revision of one document, built from verified bytes and validated
// documents. Members carry the record's key names; byte buffers are shared,
// immutable QByteArrays and documents are shared, immutable models.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

#include "audio/audio_contract.h"
#include "base/json.h"
#include "music/music_contract.h"
#include "pixel/pixel_contract.h"
#include "shell/i18n.h"

namespace talvenor {

// A verified preview, or why it was not loaded (exactly one is set).
struct PreviewSlot {
    QByteArray preview_data;
    std::optional<LocalizedText> preview_error;
    bool loaded() const { return !preview_error.has_value(); }
};

// The session's image inputs plus one preview slot per asset and per context item.
struct ImageInputState {
    Json data;  // deep copy of the session's image_inputs (or the empty default)
    std::vector<PreviewSlot> asset_previews;    // parallel to data["assets"]
    std::vector<PreviewSlot> context_previews;  // parallel to data["context"]["items"]
};

struct StateRecord {
    QString title;
    QString root;
    std::optional<QString> sid;
    QString status;
    QString mode;
    std::shared_ptr<const PixelDocument> pixel;
    Json ai_control;  // null when absent
    std::optional<QString> pixel_snapshot_key;
    std::shared_ptr<const MusicDocument> music;
    std::optional<QString> music_snapshot_key;
    Json music_source;  // null outside music mode
    std::shared_ptr<const AudioDocument> audio;
    std::optional<QString> audio_snapshot_key;
    Json audio_sources = Json::object();
    QByteArray current_wav_data;  // null when absent
    std::optional<QString> current_wav_key;
    Json doc = Json::object();
    Json items = Json::array();
    Json revisions = Json::array();
    std::optional<QString> current_png;
    QByteArray current_png_data;  // null when absent
    QStringList export_formats;
    Json findings = Json::array();
    ImageInputState image_inputs;
    Json recordings;
    Json edit_context = Json::object();
    Json remote_busy;
    bool snapshot_ready = false;
    bool editable = false;
    std::optional<LocalizedText> read_only_reason;
    // Added by the controller.
    QString connection = QStringLiteral("readonly");
    bool ai_control_available = false;
    bool recording_editable = false;
};

}  // namespace talvenor
