/*
 * Lets a person pick library images, mark a region on them and confirm the selection with a target
 * as the AI context. Data enters through set_state, which rebuilds the library and then either
 * loads the confirmed context or keeps the unsent draft and checks it for a conflict. Changes to
 * the draft pass through user_change, which fixes the base they are made against; submit turns the
 * draft into a request and emits it. Drafts of other documents are parked in _context_drafts.
 * loading_ marks widget updates made by code, so they do not count as edits.
 */
#include "ui/input_panel.h"

#include <QButtonGroup>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>

#include "base/uuid.h"
#include "shell/button_rows.h"
#include "shell/i18n_widgets.h"

namespace talvenor {

namespace {

// Limit on images in one draft, enforced in add_or_update; the selection line and the error text
// spell out the same 8.
constexpr std::size_t kMaxItems = 8;

// Anything but a string, a missing member read as null included, becomes an empty text, so callers
// test isEmpty() and need no type check.
QString text_of(const Json& v) {
    return v.is_string() ? QString::fromStdString(v.get<std::string>()) : QString();
}

// Only JSON integers count: 12 gives 12, while 12.0, "12" and null give the fallback.
std::int64_t int_of(const Json& v, std::int64_t fallback = 0) {
    return v.is_number_integer() ? v.get<std::int64_t>() : fallback;
}

// Accepts exactly four integers and checks neither their order nor their range; valid_for does
// that against an image size.
std::optional<Region> region_of(const Json& v) {
    if (!v.is_array() || v.size() != 4) return std::nullopt;
    Region r{};
    for (int i = 0; i < 4; ++i) {
        if (!v[i].is_number_integer()) return std::nullopt;
        r[i] = int(v[i].get<std::int64_t>());
    }
    return r;
}

Json region_json(const Region& r) {
    return Json::array({r[0], r[1], r[2], r[3]});
}

// The far corner is exclusive, so for an 800 × 600 image [0, 0, 800, 600] is valid, while [5, 5,
// 5, 9] has no width and is refused. A size of 0 admits no region.
bool valid_for(const Region& r, std::int64_t w, std::int64_t h) {
    return 0 <= r[0] && r[0] < r[2] && r[2] <= w && 0 <= r[1] && r[1] < r[3] && r[3] <= h;
}

// Calling value() on a JSON null throws, so members of something that may not be an object are
// read through here and come back as null.
Json member_of_json(const Json& v, const char* key) {
    return v.is_object() && v.contains(key) ? v[key] : Json();
}

QString region_text(const Region& r) {
    return QStringLiteral("[%1, %2, %3, %4]").arg(r[0]).arg(r[1]).arg(r[2]).arg(r[3]);
}

}  // namespace

// Builds the column from top to bottom and then connects the controls. The initial mode and
// maximum side are set before their signals are connected, so a new panel starts without a draft.
InputPanel::InputPanel(QWidget* parent) : QScrollArea(parent) {
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("inputPanelContent"));
    auto* layout = new QVBoxLayout(content);

    import_ = bind_text(new QPushButton(content), QStringLiteral("이미지 가져오기"));
    bind_text(import_, QStringLiteral("로컬 이미지 가져오기"), kSetAccessibleName);
    layout->addWidget(import_);
    layout->addWidget(
        wrapped_label(content, "입력 보관함 · 캔버스 배치나 모델 전달은 별도 작업입니다."));
    library_ = new ButtonRows(content);
    library_->setMinimumHeight(95);
    library_->setMaximumHeight(160);
    bind_text(library_, QStringLiteral("입력 이미지 보관함"), kSetAccessibleName);
    layout->addWidget(library_);
    asset_line_ = wrapped_label(content);
    asset_line_->setText(
        talvenor::tr(QStringLiteral("이미지를 가져온 뒤 원본 영역을 선택하세요.")).text());
    layout->addWidget(asset_line_);
    preview = new ImageRegionView(true, content);
    bind_text(preview, QStringLiteral("입력 이미지 원본 좌표 미리보기"), kSetAccessibleName);
    layout->addWidget(preview);
    layout->addWidget(
        wrapped_label(content, "원본 좌표 (px) · 드래그로 영역 선택 · Ctrl/⌘ + 휠 확대"));

    auto* grid = new QGridLayout;
    const char* names[] = {"x0", "y0", "x1", "y1"};
    for (int i = 0; i < 4; ++i) {
        auto* field = new QSpinBox(content);
        field->setRange(0, 32768);
        bind_text(field, QStringLiteral("입력 이미지 영역 {name}"), kSetAccessibleName,
                  {{QStringLiteral("name"), QString::fromLatin1(names[i])}});
        fields_[i] = field;
        auto* label = new QLabel(QString::fromLatin1(names[i]), content);
        label->setBuddy(field);
        // Two label and field pairs per row: x0 and y0 fill columns 0 to 3 of row 0, and i = 2
        // puts x1 at row 1, column 0.
        grid->addWidget(label, i / 2, (i % 2) * 2);
        grid->addWidget(field, i / 2, (i % 2) * 2 + 1);
        connect(field, &QSpinBox::valueChanged, this, [this] { region_edited(); });
    }
    layout->addLayout(grid);
    auto* regionButtons = new QHBoxLayout;
    whole_ = bind_text(new QPushButton(content), QStringLiteral("전체 영역"));
    add_ = bind_text(new QPushButton(content), QStringLiteral("문맥에 포함 / 갱신"));
    regionButtons->addWidget(whole_);
    regionButtons->addWidget(add_);
    layout->addLayout(regionButtons);
    auto* draftButtons = new QHBoxLayout;
    remove_ = bind_text(new QPushButton(content), QStringLiteral("선택 이미지 빼기"));
    clear_ = bind_text(new QPushButton(content), QStringLiteral("문맥 비우기"));
    draftButtons->addWidget(remove_);
    draftButtons->addWidget(clear_);
    layout->addLayout(draftButtons);
    selection_line_ = wrapped_label(content);
    layout->addWidget(selection_line_);

    layout->addWidget(wrapped_label(content, "AI 문맥 · 전달할 범위와 대상"));
    metadata_only_ = bind_text(new QRadioButton(content), QStringLiteral("메타데이터만"));
    bind_text(metadata_only_, QStringLiteral("AI 문맥 메타데이터만 사용"), kSetAccessibleName);
    include_image_ = bind_text(new QRadioButton(content), QStringLiteral("이미지 포함"));
    bind_text(include_image_, QStringLiteral("AI 문맥 이미지 포함"), kSetAccessibleName);
    // The group makes the two modes exclusive, so checking one unchecks the other and
    // include_image_ alone tells which is chosen.
    auto* modality = new QButtonGroup(this);
    modality->addButton(metadata_only_);
    modality->addButton(include_image_);
    metadata_only_->setChecked(true);
    auto* modalityRow = new QHBoxLayout;
    modalityRow->addWidget(metadata_only_);
    modalityRow->addWidget(include_image_);
    modalityRow->addStretch(1);
    layout->addLayout(modalityRow);

    layout->addWidget(wrapped_label(content, "등록된 MCP 참여자 · 재연결 시 다시 선택하세요."));
    clients_ = new ButtonRows(content);
    clients_->setMinimumHeight(65);
    clients_->setMaximumHeight(115);
    bind_text(clients_, QStringLiteral("AI 문맥 대상 등록된 MCP 연결"), kSetAccessibleName);
    layout->addWidget(clients_);
    auto* form = new QFormLayout;
    client_ = new QLineEdit(content);
    client_->setMaxLength(160);  // UTF-16 code units, as the writer's limit counts them
    bind_text(client_, QStringLiteral("AI 문맥 대상 클라이언트"), kSetAccessibleName);
    bind_text(client_, QStringLiteral("예: codex"), kSetPlaceholderText);
    model_ = new QLineEdit(content);
    model_->setMaxLength(160);
    bind_text(model_, QStringLiteral("AI 문맥 대상 모델"), kSetAccessibleName);
    bind_text(model_, QStringLiteral("실제 사용할 모델 식별자"), kSetPlaceholderText);
    max_side_ = new QSpinBox(content);
    // The spin box enforces this range on values set by code as well, so a larger stored maximum
    // shows as 1024.
    max_side_->setRange(16, 1024);
    max_side_->setValue(1024);
    bind_text(max_side_, QStringLiteral("AI 입력 최대 변 길이"), kSetAccessibleName);
    form->addRow(wrapped_label(content, "클라이언트"), client_);
    form->addRow(wrapped_label(content, "모델"), model_);
    form->addRow(wrapped_label(content, "최대 변 (px)"), max_side_);
    layout->addLayout(form);
    auto* contract =
        wrapped_label(content,
                      "대상 이름은 전달 계약입니다. 이미지 포함은 외부 MCP 참여자가 "
                      "vision-on으로 연결해야 읽을 수 있습니다. 앱은 기능을 자동으로 켜지 "
                      "않습니다. 메타데이터 모드는 크기·해시만 제공하며 OCR·내용 이해를 "
                      "하지 않습니다.");
    contract->setObjectName(QStringLiteral("mutedLabel"));
    layout->addWidget(contract);
    confirm_ = bind_text(new QPushButton(content), QStringLiteral("선택한 AI 문맥 확정"));
    confirm_->setObjectName(QStringLiteral("primaryButton"));
    bind_text(confirm_, QStringLiteral("선택한 AI 문맥 확정"), kSetAccessibleName);
    reload_ = bind_text(new QPushButton(content), QStringLiteral("문맥 초안 버리고 읽기"));
    layout->addWidget(confirm_);
    layout->addWidget(reload_);
    status_ = wrapped_label(content);
    bind_text(status_, QStringLiteral("AI 문맥 준비 상태"), kSetAccessibleName);
    layout->addWidget(status_);
    layout->addWidget(wrapped_label(content, "확정된 파생 이미지 · 선택한 원본 영역 기준"));
    derived_ = new ImageRegionView(false, content);
    bind_text(derived_, QStringLiteral("선택된 AI 입력 파생 이미지"), kSetAccessibleName);
    layout->addWidget(derived_);
    layout->addStretch(1);
    setWidget(content);

    connect(import_, &QPushButton::clicked, this, [this] {
        if (import_->isEnabled()) Q_EMIT import_requested();
    });
    connect(library_, &ButtonRows::currentItemChanged, this,
            [this](ButtonRow*, ButtonRow*) { asset_selected(); });
    // A dragged region is remembered for the image and shown in the fields, but it enters the
    // draft only through add_or_update. put_region blocks the fields' signals, so regions_ has to
    // be written here.
    connect(preview, &ImageRegionView::region_selected, this, [this](const Region& r) {
        const QString id = current_asset_id();
        if (id.isEmpty()) return;
        put_region(r);
        regions_[id] = r;
        preview->highlight(r);
        update_enabling();
    });
    connect(whole_, &QPushButton::clicked, this, [this] {
        const InputAsset* asset = _current_asset();
        if (!asset) return;
        // The whole image is [0, 0, w, h], for example [0, 0, 800, 600], because the far corner is
        // exclusive.
        const Region r{0, 0, int(int_of(asset->data.value("w", Json()))),
                       int(int_of(asset->data.value("h", Json())))};
        regions_[current_asset_id()] = r;
        put_region(r);
        preview->highlight(r);
        update_enabling();
    });
    connect(add_, &QPushButton::clicked, this, [this] { add_or_update(); });
    connect(remove_, &QPushButton::clicked, this, [this] {
        const QString id = current_asset_id();
        const auto found = std::find_if(items_.begin(), items_.end(),
                                        [&](const auto& item) { return item.first == id; });
        if (!can_change() || found == items_.end()) return;
        // user_change comes before the erase so that a first change records its base. It leaves
        // items_ alone, so the iterator found above is still valid.
        user_change();
        items_.erase(found);
        render_selection_line();
        update_enabling();
    });
    // Emptying the selection leaves regions_ alone, so rectangles marked earlier come back when
    // their image is picked again.
    connect(clear_, &QPushButton::clicked, this, [this] {
        if (!can_change() || items_.empty()) return;
        user_change();
        items_.clear();
        render_selection_line();
        update_enabling();
    });
    // One connection covers both modes, since switching either way toggles this button.
    connect(include_image_, &QRadioButton::toggled, this, [this] { user_change(); });
    // textEdited reports typing but not setText, whereas toggled and valueChanged also fire when
    // code sets a value; for those, the loading_ check in user_change does the filtering.
    connect(client_, &QLineEdit::textEdited, this, [this] { user_change(); });
    connect(model_, &QLineEdit::textEdited, this, [this] { user_change(); });
    connect(max_side_, &QSpinBox::valueChanged, this, [this] { user_change(); });
    connect(clients_, &ButtonRows::currentItemChanged, this, [this](ButtonRow* row, ButtonRow*) {
        // A cleared selection is no choice by the user, so the remembered id stays.
        if (loading_ || !row) return;
        const QString id = row->data(Qt::UserRole).toString();
        if (selected_client_id_ == id) return;
        user_change();
        selected_client_id_ = id;
        // user_change refreshed the buttons while the old id was still set, so they are worked out
        // again for the new one.
        update_enabling();
    });
    connect(confirm_, &QPushButton::clicked, this, [this] { submit(); });
    connect(reload_, &QPushButton::clicked, this, [this] {
        if (reload_->isEnabled()) reload_context();
    });
    subscribe_language([this](const QString&) { retranslate_panel(); }, this);

    render_selection_line();
    render_status();
    update_enabling();
}

// Returns an empty record when none has arrived, so callers can use value() on the result without
// checking that it is an object.
Json InputPanel::inputs() const {
    const Json& data = state_.image_inputs.data;
    if (data.is_object()) return data;
    return Json{
        {"assets", Json::array()}, {"context_rev", 0}, {"context", nullptr}, {"stale", false}};
}

// Keeps just the three members a draft is compared by, so a change elsewhere in the edit context
// does not raise a conflict. Without an edit context the result is null, and update_enabling then
// keeps confirm off.
Json InputPanel::reduced_edit_context() const {
    const Json& e = state_.edit_context;
    if (!e.is_object() || e.empty()) return Json();
    return Json{{"sid", e.value("sid", Json())},
                {"doc", e.value("doc", Json())},
                {"base_rev", e.value("base_rev", Json())}};
}

// While a request is running or its outcome is uncertain, the draft stays as it was sent.
bool InputPanel::can_change() const {
    return state_.editable && !busy_ && !uncertain_;
}

QString InputPanel::current_asset_id() const {
    ButtonRow* row = library_->currentItem();
    return row ? row->data(Qt::UserRole).toString() : QString();
}

// The pointer leads into _assets, which set_state replaces as a whole, so it must not be kept
// across a state update. It is null when no row is selected.
const InputAsset* InputPanel::_current_asset() const {
    const auto found = _assets.find(current_asset_id());
    return found == _assets.end() ? nullptr : &found->second;
}

Region InputPanel::region() const {
    return {fields_[0]->value(), fields_[1]->value(), fields_[2]->value(), fields_[3]->value()};
}

// A missing width or height reads as 0, which makes every region invalid for that asset.
bool InputPanel::region_valid() const {
    const InputAsset* asset = _current_asset();
    return asset && valid_for(region(), int_of(asset->data.value("w", Json())),
                              int_of(asset->data.value("h", Json())));
}

// Takes a new record and brings the whole panel in line with it. The order matters: the old draft
// is parked before its fields are overwritten, the library is rebuilt before the selection is
// drawn from it, and the image details come last. It may be called with state_ itself, as conflict
// and reload_context do to redraw.
void InputPanel::set_state(const StateRecord& state, bool busy, bool uncertain) {
    const Identity identity{
        state.root, state.sid.value_or(QString()),
        text_of(state.doc.is_object() ? state.doc.value("id", Json()) : Json())};
    const bool identityChanged = !identity_ || *identity_ != identity;
    // The draft is stored under the identity being left. The first call has no earlier identity
    // and so nothing to park. regions_ is cleared after this, because the parked draft takes a
    // copy of it.
    if (identityChanged && identity_ && _dirty) _context_drafts[*identity_] = current_draft();
    if (identityChanged) regions_.clear();
    const Json previousAssets = state_.image_inputs.data.is_object()
                                    ? state_.image_inputs.data.value("assets", Json::array())
                                    : Json::array();
    identity_ = identity;
    state_ = state;
    busy_ = busy;
    uncertain_ = uncertain;

    // The library, keeping a preview that was verified on its own after the
    // shared budget left it out, as long as the record still names the same file.
    std::map<QString, InputAsset> assets;
    order_.clear();
    const Json all = inputs().value("assets", Json::array());
    // Previews are matched to assets by position in the record, so a skipped entry still uses up
    // its index. If an id occurs twice, the first entry wins.
    for (std::size_t i = 0; all.is_array() && i < all.size(); ++i) {
        if (!all[i].is_object()) continue;
        const QString id = text_of(all[i].value("asset_id", Json()));
        if (id.isEmpty() || assets.count(id)) continue;
        InputAsset asset{all[i], {}, {}};
        if (i < state.image_inputs.asset_previews.size()) {
            asset.preview_data = state.image_inputs.asset_previews[i].preview_data;
            asset.preview_error = state.image_inputs.asset_previews[i].preview_error;
        }
        // An old preview is reused only while the record's preview member is unchanged; if that
        // differs, the old bytes may show another picture.
        const auto old = _assets.find(id);
        if (!asset.preview_error && asset.preview_data.isEmpty() && old != _assets.end() &&
            !old->second.preview_data.isEmpty() &&
            old->second.data.value("preview", Json()) == all[i].value("preview", Json()))
            asset.preview_data = old->second.preview_data;
        // Here the record reports an error, but a good preview of the same file is at hand. With
        // the bytes back in place, asset_selected has no reason to request them again.
        if (asset.preview_error && old != _assets.end() && !old->second.preview_data.isEmpty() &&
            old->second.data.value("preview", Json()) == all[i].value("preview", Json())) {
            asset.preview_data = old->second.preview_data;
            asset.preview_error.reset();
        }
        assets.emplace(id, std::move(asset));
        order_.push_back(id);
    }
    _assets = std::move(assets);
    render_library();

    const Json in = inputs();
    const std::int64_t contextRev = int_of(in.value("context_rev", Json(0)));
    // Without unsent changes the panel simply follows the confirmed context. After a move to
    // another document it does so as well, and a draft parked there is then laid over it.
    if (identityChanged || !_dirty) {
        load_confirmed_context();
        if (identityChanged) {
            const auto saved = _context_drafts.find(identity);
            if (saved != _context_drafts.end()) {
                restore(saved->second);
                _dirty = true;
                // The parked draft is in conflict if its document or context moved on meanwhile:
                // saved at context revision 4 and restored at 5, it is kept and shown but cannot
                // be confirmed.
                conflict_ = saved->second.base != reduced_edit_context() ||
                            saved->second.base_context_rev != contextRev;
            }
        }
    } else if (base_ != reduced_edit_context() || base_context_rev_ != contextRev) {
        // The draft stays on screen and is only flagged. A later update does not lift the flag
        // while the draft lasts; reload_context or accept_mutation does.
        conflict_ = true;
    }
    render_clients();
    render_selection_line();
    render_status();
    // render_library blocks the list's signals, so the details of the current image have to be
    // refreshed by hand.
    asset_selected();
}

// Reuses the row of an id that is still present and removes the others, so a refresh does not
// rebuild the list.
void InputPanel::render_library() {
    // Read before rows are deleted, since the selected row may be among them. If it goes, the
    // first asset takes its place, or nothing when the library is empty.
    const QString keep = current_asset_id();
    // Without this, moving rows and setting the current item would run asset_selected in the
    // middle of the update.
    const QSignalBlocker blocker(library_);
    for (auto it = rows_.begin(); it != rows_.end();) {
        if (_assets.count(it->first)) {
            ++it;
            continue;
        }
        library_->removeItem(it->second);
        delete it->second;
        it = rows_.erase(it);
    }
    int position = 0;
    for (const QString& id : order_) {
        const Json& a = _assets[id].data;
        ButtonRow*& row = rows_[id];
        if (!row) {
            row = new ButtonRow;
            row->setData(Qt::UserRole, id);
        }
        const QString text = text_of(a.value("name", Json())) + QLatin1Char('\n') +
                             QString::number(int_of(a.value("w", Json()))) + QStringLiteral(" × ") +
                             QString::number(int_of(a.value("h", Json()))) + QStringLiteral(" px");
        if (row->text() != text) row->setText(text);
        if (library_->row(row) != position) library_->insertItem(position, row);
        ++position;
    }
    if (rows_.count(keep))
        library_->setCurrentItem(rows_[keep]);
    else
        library_->setCurrentItem(order_.empty() ? nullptr : rows_[order_.front()]);
}

// Ids of the registered agents in record order. Entries with another actor or without an id are
// left out, and a repeated id is listed once.
std::vector<QString> InputPanel::agent_clients() const {
    std::vector<QString> ids;
    const Json clients = inputs().value("clients", Json::array());
    if (!clients.is_array()) return ids;
    for (const Json& c : clients) {
        if (!c.is_object() || c.value("actor", Json()) != Json("agent")) continue;
        const QString id = text_of(c.value("client_id", Json()));
        if (!id.isEmpty() && std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
    }
    return ids;
}

void InputPanel::render_clients() {
    const std::vector<QString> ids = agent_clients();
    // Blocked so that rebuilding the list does not pass for the user picking a target.
    const QSignalBlocker blocker(clients_);
    for (auto it = client_rows_.begin(); it != client_rows_.end();) {
        if (std::find(ids.begin(), ids.end(), it->first) != ids.end()) {
            ++it;
            continue;
        }
        clients_->removeItem(it->second);
        delete it->second;
        it = client_rows_.erase(it);
    }
    int position = 0;
    for (const QString& id : ids) {
        ButtonRow*& row = client_rows_[id];
        if (!row) {
            row = new ButtonRow(id);
            row->setData(Qt::UserRole, id);
        }
        if (clients_->row(row) != position) clients_->insertItem(position, row);
        ++position;
    }
    // If the chosen client is no longer registered, no row is selected but its id is kept.
    // Confirming is off meanwhile, and the row is selected again should the same id return.
    const auto selected =
        selected_client_id_ ? client_rows_.find(*selected_client_id_) : client_rows_.end();
    clients_->setCurrentItem(selected == client_rows_.end() ? nullptr : selected->second);
}

// Replaces the draft with what the record says is confirmed. The rows for clients are not touched
// here; set_state calls render_clients afterwards to show the loaded id.
void InputPanel::load_confirmed_context() {
    // Setting the mode and the maximum side emits signals that reach user_change; with the flag up
    // they do not mark the panel as edited.
    loading_ = true;
    const Json in = inputs();
    const Json context = in.value("context", Json());
    // Items without an id or a well-formed region are left out of the selection.
    items_.clear();
    if (context.is_object() && context.value("items", Json()).is_array())
        for (const Json& item : context["items"]) {
            const auto r = region_of(item.value("region", Json()));
            const QString id = text_of(item.value("asset_id", Json()));
            if (r && !id.isEmpty()) items_.emplace_back(id, *r);
        }
    const bool image = context.is_object() && context.value("modality", Json()) == Json("image");
    (image ? include_image_ : metadata_only_)->setChecked(true);
    const Json target = context.is_object() ? context.value("target", Json()) : Json();
    const QString clientId = text_of(member_of_json(target, "client_id"));
    selected_client_id_ = clientId.isEmpty() ? std::nullopt : std::optional<QString>(clientId);
    client_->setText(text_of(member_of_json(target, "client")));
    model_->setText(text_of(member_of_json(target, "model")));
    // Taken from the context itself, then from the recipe of its first item, and failing both it
    // is 1024.
    std::int64_t maxSide = 1024;
    if (context.is_object() && context.value("max_side", Json()).is_number_integer())
        maxSide = context["max_side"].get<std::int64_t>();
    else if (context.is_object() && context.value("items", Json()).is_array() &&
             !context["items"].empty())
        maxSide =
            int_of(member_of_json(member_of_json(context["items"][0], "recipe"), "max_side"), 1024);
    max_side_->setValue(int(maxSide));
    // The base is the present state, so the next set_state finds no conflict unless something has
    // moved since.
    base_ = reduced_edit_context();
    base_context_rev_ = int_of(in.value("context_rev", Json(0)));
    _dirty = false;
    conflict_ = false;
    request_id_.clear();
    loading_ = false;
}

// Copies what restore needs to bring the draft back. The conflict flag is left out, because
// set_state works it out again by comparing the saved base with the current one.
InputPanel::SavedDraft InputPanel::current_draft() const {
    SavedDraft d;
    d.items = items_;
    d.base = base_;
    d.base_context_rev = base_context_rev_;
    d.request_id = request_id_;
    d.regions = regions_;
    d.client_id = selected_client_id_;
    d.target_client = client_->text();
    d.target_model = model_->text();
    d.modality = include_image_->isChecked() ? QStringLiteral("image") : QStringLiteral("text");
    d.max_side = max_side_->value();
    return d;
}

void InputPanel::restore(const SavedDraft& d) {
    // Without the flag, setting the widgets would run user_change, which would clear the request
    // id just restored.
    loading_ = true;
    items_ = d.items;
    base_ = d.base;
    base_context_rev_ = d.base_context_rev;
    request_id_ = d.request_id;
    regions_ = d.regions;
    selected_client_id_ = d.client_id;
    client_->setText(d.target_client);
    model_->setText(d.target_model);
    (d.modality == QLatin1String("image") ? include_image_ : metadata_only_)->setChecked(true);
    max_side_->setValue(d.max_side);
    loading_ = false;
}

// Must run before the draft is altered. The first change fixes the base that conflicts are judged
// by and that submit sends; later changes keep it, so an update arriving in between is noticed and
// not silently adopted.
void InputPanel::user_change() {
    if (loading_) return;
    if (!_dirty) {
        base_ = reduced_edit_context();
        base_context_rev_ = int_of(inputs().value("context_rev", Json(0)));
    }
    _dirty = true;
    // A changed draft is a different request and needs a new id. Sending an unchanged draft again
    // keeps the old one.
    request_id_.clear();
    render_status();
    update_enabling();
}

// Shows the details, preview and region of the selected image, and its derived image if the
// confirmed context has one. It also runs on each state update; set_image ignores unchanged data,
// so the zoom survives.
void InputPanel::asset_selected() {
    const InputAsset* asset = _current_asset();
    if (!asset) {
        asset_line_->setText(talvenor::tr(QStringLiteral("이미지를 선택하세요.")).text());
        preview->set_image({}, 0, 0);
        derived_->set_image({}, 0, 0);
        update_enabling();
        return;
    }
    const QString id = current_asset_id();
    const Json& a = asset->data;
    const int w = int(int_of(a.value("w", Json()))), h = int(int_of(a.value("h", Json())));
    // A fixed locale groups the byte count the same way in every interface language, as in
    // 1,234,567.
    QLocale c(QLocale::English);
    asset_line_->setText(text_of(a.value("name", Json())) + QLatin1Char('\n') + QString::number(w) +
                         QStringLiteral(" × ") + QString::number(h) + QStringLiteral(" px · ") +
                         text_of(a.value("mime", Json())) + QStringLiteral(" · ") +
                         c.toString(qlonglong(int_of(a.value("bytes", Json())))) +
                         QStringLiteral(" bytes"));
    preview->set_image(asset->preview_data, w, h);
    if (asset->preview_data.isEmpty() && asset->preview_error) {
        // The key joins the id with the record's preview member, so repeated updates do not ask
        // again for the same failing preview, while a changed one is requested anew. Only the last
        // key is kept, so going to another failing image and back asks again.
        const QString key =
            id + QLatin1Char('\n') + QString::fromStdString(a.value("preview", Json()).dump());
        if (requested_preview_ != key) {
            requested_preview_ = key;
            Q_EMIT preview_requested(id);
        }
    }
    // The region shown is the one last marked for this image, else the one in the draft, else the
    // whole image.
    Region r{0, 0, w, h};
    if (regions_.count(id)) {
        r = regions_[id];
    } else {
        for (const auto& [itemId, itemRegion] : items_)
            if (itemId == id) r = itemRegion;
    }
    put_region(r);
    preview->highlight(r);

    // The derived image comes from the confirmed context, not from the draft. Its previews are
    // matched to the context's items by position, and an image without an item leaves the view
    // empty.
    QByteArray derived;
    int dw = 0, dh = 0;
    const Json context = inputs().value("context", Json());
    if (context.is_object() && context.value("items", Json()).is_array()) {
        const Json& items = context["items"];
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (text_of(member_of_json(items[i], "asset_id")) != id) continue;
            if (i < state_.image_inputs.context_previews.size())
                derived = state_.image_inputs.context_previews[i].preview_data;
            const Json d = member_of_json(items[i], "derivative");
            dw = int(int_of(member_of_json(d, "w")));
            dh = int(int_of(member_of_json(d, "h")));
        }
    }
    derived_->set_image(derived, dw, dh);
    update_enabling();
}

// Fills the four fields as one step. If their signals got through, region_edited would store a mix
// of old and new coordinates after the first field. The earlier loading_ value is put back so that
// a caller's own setting survives.
void InputPanel::put_region(const Region& r) {
    const bool wasLoading = loading_;
    loading_ = true;
    for (int i = 0; i < 4; ++i) {
        const QSignalBlocker blocker(fields_[i]);
        fields_[i]->setValue(r[i]);
    }
    loading_ = wasLoading;
}

// Even an invalid region is remembered, so typing may pass through one: with x0 above x1 the
// outline disappears and the add button is off until the numbers fit again.
void InputPanel::region_edited() {
    if (loading_) return;
    const QString id = current_asset_id();
    if (id.isEmpty()) return;
    regions_[id] = region();
    preview->highlight(region());
    update_enabling();
}

void InputPanel::add_or_update() {
    if (!can_change() || !region_valid()) return;
    const QString id = current_asset_id();
    auto found = std::find_if(items_.begin(), items_.end(),
                              [&](const auto& item) { return item.first == id; });
    // The limit concerns new images only; with 8 selected, the region of one of them can still be
    // updated.
    if (found == items_.end() && items_.size() >= kMaxItems) {
        Q_EMIT error(
            talvenor::tr(QStringLiteral("AI 문맥에는 이미지를 최대 8개까지 포함할 수 있습니다.")));
        return;
    }
    // Called ahead of the change so that the base is recorded first. items_ is untouched by it,
    // which keeps the iterator valid for the lines below.
    user_change();
    if (found == items_.end())
        items_.emplace_back(id, region());
    else
        found->second = region();
    render_selection_line();
    update_enabling();
}

void InputPanel::render_selection_line() {
    QString text = talvenor::tr(QStringLiteral("{count}/8개 이미지 선택"),
                                {{QStringLiteral("count"), qint64(items_.size())}})
                       .text();
    if (items_.empty()) text += talvenor::tr(QStringLiteral(" · 선택 없음")).text();
    for (const auto& [id, r] : items_) {
        const auto found = _assets.find(id);
        // A selected image that has left the library is listed by its id, as its name is no longer
        // known; submit refuses such a draft.
        const QString name =
            found == _assets.end() ? id : text_of(found->second.data.value("name", Json()));
        text += QLatin1Char('\n') + name + QStringLiteral(" · ") + region_text(r);
    }
    selection_line_->setText(text);
}

// Shows one main message, chosen in order of urgency: an uncertain result, a conflict, a stale
// context, a context ready to read, and last nothing confirmed. Notes on missing agents, the
// latest delivery and parked drafts are added below it.
void InputPanel::render_status() {
    const Json in = inputs();
    const Json context = in.value("context", Json());
    QString text;
    if (uncertain_) {
        text = talvenor::tr(QStringLiteral("문맥 변경 결과 확인 중 · 같은 요청 확인 외 새 전송은 "
                                           "막았습니다."))
                   .text();
    } else if (conflict_) {
        text = talvenor::tr(QStringLiteral("문맥 선택 초안 이후 작업이 바뀌었습니다. 초안과 이전 "
                                           "기준을 보존했습니다. 최신 선택을 명시적으로 다시 "
                                           "읽으세요."))
                   .text();
    } else if (in.value("stale", Json(false)) == Json(true) ||
               in.value("needs_reselect", Json(false)) == Json(true)) {
        text = talvenor::tr(QStringLiteral("확정된 문맥이 현재 문서/세션과 다릅니다. 대상과 영역을 "
                                           "다시 확인하고 재선택하세요."))
                   .text();
    } else if (context.is_object()) {
        const Json target = context.value("target", Json());
        text = talvenor::tr(
                   QStringLiteral("MCP가 읽을 준비 · {modality} · {client} / {model}\n앱은 아직 "
                                  "모델에 전달하지 않았습니다. 실제 MCP 읽기와 모델 관찰은 "
                                  "별개입니다."),
                   {{QStringLiteral("modality"), text_of(context.value("modality", Json()))},
                    {QStringLiteral("client"), text_of(member_of_json(target, "client"))},
                    {QStringLiteral("model"), text_of(member_of_json(target, "model"))}})
                   .text();
    } else {
        text = talvenor::tr(QStringLiteral("아직 모델 전달 안 함 · 문맥을 확정하면 연결된 MCP가 "
                                           "읽을 준비를 합니다."))
                   .text();
    }
    if (agent_clients().empty() && state_.editable)
        text += talvenor::tr(QStringLiteral("\n등록된 AI 참여자가 없습니다. 외부 MCP 클라이언트를 "
                                            "연결한 뒤 대상 연결을 선택하세요."))
                    .text();
    const Json deliveries = in.value("deliveries", Json::array());
    if (deliveries.is_array() && !deliveries.empty()) {
        // The last entry of the list is the one reported. A status other than the three named here
        // gets the general wording.
        const Json status = member_of_json(deliveries.back(), "status");
        const char* shown = status == Json("response_prepared") ? "MCP 응답 준비"
                            : status == Json("stream_write_completed") ? "MCP 응답 스트림 쓰기 완료"
                            : status == Json("stream_write_failed") ? "MCP 응답 스트림 쓰기 실패"
                                                                    : "MCP 응답 기록";
        text += QLatin1Char('\n') + talvenor::tr(QString::fromUtf8(shown)).text() +
                talvenor::tr(QStringLiteral(" · 실제 모델 관측 여부: 확인할 수 없음")).text();
    }
    // The current document is skipped because its parked copy stays in the map after being
    // restored, until accept_mutation or reload_context erases it.
    qint64 others = 0;
    for (const auto& [identity, draft] : _context_drafts)
        if (!identity_ || identity != *identity_) ++others;
    if (others > 0)
        text += talvenor::tr(QStringLiteral("\n다른 문서의 문맥 초안 {count}개를 실행 중 "
                                            "보관합니다. 해당 문서로 돌아가면 회수됩니다."),
                             {{QStringLiteral("count"), others}})
                    .text();
    status_->setText(text);
}

QString InputPanel::status_text() const {
    return status_->text();
}

// Derives the enabled state of the controls from the current fields, so it has to run after any
// change to the draft, the selection or the record. submit relies on the result for confirm_.
void InputPanel::update_enabling() {
    const bool change = can_change();
    const bool hasAsset = _current_asset() != nullptr;
    const QString id = current_asset_id();
    const bool inDraft = std::any_of(items_.begin(), items_.end(),
                                     [&](const auto& item) { return item.first == id; });
    import_->setEnabled(change);
    for (QSpinBox* f : fields_) f->setEnabled(change && hasAsset);
    whole_->setEnabled(change && hasAsset);
    preview->setEnabled(change && hasAsset);
    // The limit of 8 is not considered here, so a ninth image can be tried and is answered with
    // the error from add_or_update.
    add_->setEnabled(change && region_valid());
    remove_->setEnabled(change && inDraft);
    clear_->setEnabled(change && !items_.empty());
    for (QWidget* w : std::initializer_list<QWidget*>{client_, model_, metadata_only_,
                                                      include_image_, max_side_, clients_})
        w->setEnabled(change);
    const std::vector<QString> agents = agent_clients();
    // The target needs a client that is registered now, plus a client name and a model name that
    // are more than spaces.
    const bool targetReady =
        selected_client_id_ &&
        std::find(agents.begin(), agents.end(), *selected_client_id_) != agents.end() &&
        !client_->text().trimmed().isEmpty() && !model_->text().trimmed().isEmpty();
    // An empty selection needs no target, which lets the user confirm having no context at all. A
    // draft without an edit context, or one in conflict, cannot be confirmed.
    confirm_->setEnabled(change && _dirty && !conflict_ && base_.is_object() &&
                         (items_.empty() || targetReady));
    // Reading again does not depend on editable, so the panel can be brought up to date even where
    // it may not be changed.
    reload_->setEnabled(!busy_ && !uncertain_);
}

void InputPanel::submit() {
    // The button's state stands for the conditions in update_enabling. With items selected it
    // implies a chosen client, which is why selected_client_id_ is dereferenced below without a
    // check.
    if (!confirm_->isEnabled()) return;
    for (const auto& [id, r] : items_)
        if (!_assets.count(id)) {
            Q_EMIT error(talvenor::tr(QStringLiteral(
                "보관함에 없는 이미지가 문맥에 남아 있습니다. 최신 선택을 다시 읽으세요.")));
            return;
        }
    // Created on the first send and kept until the draft changes, so a repeat of the same draft
    // carries the same id.
    if (request_id_.isEmpty()) request_id_ = new_uuid4();
    Json items = Json::array();
    for (const auto& [id, r] : items_)
        items.push_back(Json{{"asset_id", id.toStdString()}, {"region", region_json(r)}});
    // Sends the base on which the draft was started, not the latest one, so the receiver can tell
    // that the two have parted.
    Json edit = base_;
    edit["request_id"] = request_id_.toStdString();
    Json request{{"action", "select"},
                 {"items", items},
                 {"base_context_rev", base_context_rev_},
                 {"edit", edit}};
    // With nothing selected the request carries an empty item list and no mode, target or maximum
    // side.
    if (!items_.empty()) {
        request["modality"] = include_image_->isChecked() ? "image" : "text";
        request["target"] = Json{{"client", client_->text().trimmed().toStdString()},
                                 {"model", model_->text().trimmed().toStdString()},
                                 {"client_id", selected_client_id_->toStdString()}};
        request["max_side"] = max_side_->value();
    }
    Q_EMIT context_requested(request);
}

// Ends the draft once its request has been accepted. The selection on screen stays until the next
// set_state, which finds no unsent changes and loads the confirmed context.
void InputPanel::accept_mutation() {
    if (identity_) _context_drafts.erase(*identity_);
    _dirty = false;
    conflict_ = false;
    request_id_.clear();
    render_status();
    update_enabling();
}

// The flag lasts only while there are unsent changes; without them set_state loads the confirmed
// context, which clears it.
void InputPanel::conflict() {
    conflict_ = true;
    set_state(state_, busy_, uncertain_);
}

// Drops the draft, its parked copy and the marked regions in favour of the confirmed context.
void InputPanel::reload_context() {
    if (identity_) _context_drafts.erase(*identity_);
    regions_.clear();
    load_confirmed_context();
    // The freshly read selection counts as a change so that it can be confirmed as it is.
    _dirty = true;
    base_ = reduced_edit_context();
    base_context_rev_ = int_of(inputs().value("context_rev", Json(0)));
    request_id_.clear();
    // With _dirty raised, set_state keeps what was just loaded, and as the base equals the current
    // state it raises no conflict. The call serves to redraw the panel.
    set_state(state_, busy_, uncertain_);
}

void InputPanel::retranslate_panel() {
    // Bound texts are translated by this call; the lines put together in code have to be composed
    // again after it. With an image selected, the asset line holds just its name, size, type and
    // byte count, so it needs no translation.
    retranslate(this);
    render_selection_line();
    render_status();
    update_enabling();
    if (!_current_asset())
        asset_line_->setText(talvenor::tr(QStringLiteral("이미지를 선택하세요.")).text());
}

}  // namespace talvenor
