// The pixel editor's side panel (palette, layers, frames and playback) and
// the coordinate and selection rows. Every action goes through _append, so
// the draft's limits and the preview apply to panels and gestures alike.
#include <QCheckBox>
#include <QColorDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

#include "pixel/editor/pixel_canvas.h"
#include "pixel/editor/pixel_editor.h"
#include "pixel/pixel_composite.h"
#include "shell/button_rows.h"
#include "shell/flow_layout.h"
#include "shell/i18n_widgets.h"
#include "ui/keyed_rows.h"

namespace talvenor {

namespace {

// Hands the source text to bind_text instead of calling setText, so the label can be redone when
// on_language_changed runs retranslate. The object name is a fixed identifier, apart from the
// translated text.
QPushButton* panel_button(const QString& source, const char* name, QWidget* parent) {
    auto* b = new QPushButton(parent);
    b->setObjectName(QLatin1String(name));
    bind_text(b, source);
    return b;
}

// The prefix is set as plain text, outside the translation binding, so callers pass
// language-neutral strings such as "X " or an empty one. A QSpinBox starts at 0 and setRange pulls
// that into range, so the 10 to 60000 duration box starts at 10.
QSpinBox* spin(int low, int high, const QString& prefix, const char* name, QWidget* parent) {
    auto* box = new QSpinBox(parent);
    box->setObjectName(QLatin1String(name));
    box->setRange(low, high);
    box->setPrefix(prefix);
    return box;
}

// Document ids, names and colours are std::string while the widgets and the selected ids are
// QString; this converts in the one direction, toStdString in the other.
QString text_of(const std::string& s) {
    return QString::fromStdString(s);
}

}  // namespace

// Builds the palette, layer and frame sections from top to bottom inside one scroll area, then
// wires the signals once the widgets exist. The widgets start without document content; _render
// fills them later. Returns the scroll area, which owns the panel through setWidget.
QWidget* PixelEditor::build_side_panel() {
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("pixelSidePanel"));
    // With no horizontal scroll bar, content wider than the view would be cut off without a way to
    // reach it. The panel's width limits are therefore kept a little below those of the scroll
    // area.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    scroll->setMinimumWidth(245);
    scroll->setMaximumWidth(345);
    auto* panel = new QWidget(scroll);
    panel->setMinimumWidth(235);
    panel->setMaximumWidth(330);
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(8, 0, 0, 0);

    layout->addWidget(wrapped_label(panel, QStringLiteral("팔레트 · 색상 인덱스")));
    auto* swatchScroll = new QScrollArea(panel);
    swatchScroll->setWidgetResizable(true);
    // A long palette scrolls inside its own area instead of pushing the layer and frame sections
    // down.
    swatchScroll->setMaximumHeight(150);
    swatch_grid_ = new QWidget(swatchScroll);
    swatch_grid_->setObjectName(QStringLiteral("pixelPalette"));
    swatch_layout_ = new QGridLayout(swatch_grid_);
    swatch_layout_->setContentsMargins(2, 2, 2, 2);
    swatch_layout_->setSpacing(3);
    swatch_layout_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    swatchScroll->setWidget(swatch_grid_);
    layout->addWidget(swatchScroll);

    auto* entryRow = new FlowLayout();
    colour_entry_ = new QLineEdit(panel);
    colour_entry_->setObjectName(QStringLiteral("pixelColorEntry"));
    colour_entry_->setPlaceholderText(QStringLiteral("#RRGGBB"));
    // Nine characters hold '#' and eight hex digits. That leaves room for the "#00000000" shown
    // for index 0 as well as the usual seven-character form.
    colour_entry_->setMaxLength(9);
    bind_text(colour_entry_, QStringLiteral("선택한 팔레트 색상"), kSetAccessibleName);
    colour_apply_ = panel_button(QStringLiteral("색상 적용"), "pixelColorApply", panel);
    entryRow->addWidget(colour_entry_);
    entryRow->addWidget(colour_apply_);
    layout->addLayout(entryRow);
    auto* colourRow = new QHBoxLayout();
    colour_choose_ = panel_button(QStringLiteral("색상 선택"), "pixelColorChoose", panel);
    colour_add_ = panel_button(QStringLiteral("색상 추가"), "pixelColorAdd", panel);
    colourRow->addWidget(colour_choose_);
    colourRow->addWidget(colour_add_);
    layout->addLayout(colourRow);

    layout->addWidget(wrapped_label(panel, QStringLiteral("레이어 · 아래에서 위 순서")));
    layer_list_ = new ButtonRows(panel);
    layer_list_->setObjectName(QStringLiteral("pixelLayers"));
    layer_list_->setMaximumHeight(120);
    layout->addWidget(layer_list_);
    auto* layerRow = new QHBoxLayout();
    layer_add_ = panel_button(QStringLiteral("레이어 추가"), "pixelLayerAdd", panel);
    layer_toggle_ = panel_button(QStringLiteral("표시 전환"), "pixelLayerToggle", panel);
    layerRow->addWidget(layer_add_);
    layerRow->addWidget(layer_toggle_);
    layout->addLayout(layerRow);
    auto* layerOrderRow = new QHBoxLayout();
    layer_delete_ = panel_button(QStringLiteral("레이어 삭제"), "pixelLayerDelete", panel);
    layer_down_ = panel_button(QStringLiteral("아래로"), "pixelLayerDown", panel);
    layer_up_ = panel_button(QStringLiteral("위로"), "pixelLayerUp", panel);
    layerOrderRow->addWidget(layer_delete_);
    layerOrderRow->addWidget(layer_down_);
    layerOrderRow->addWidget(layer_up_);
    layout->addLayout(layerOrderRow);
    layer_name_ = new QLineEdit(panel);
    layer_name_->setObjectName(QStringLiteral("pixelLayerName"));
    // QLineEdit counts its maximum length in UTF-16 code units, the same unit as the name limit,
    // so the two can be compared directly.
    layer_name_->setMaxLength(int(pixel::kMaxNameUtf16));
    bind_text(layer_name_, QStringLiteral("선택한 레이어 이름 · Enter로 바꾸기"),
              kSetPlaceholderText);
    bind_text(layer_name_, QStringLiteral("선택한 레이어 이름"), kSetAccessibleName);
    layout->addWidget(layer_name_);
    auto* opacityRow = new QHBoxLayout();
    layer_opacity_ = spin(0, pixel::kFullOpacity, QString(), "pixelLayerOpacity", panel);
    layer_opacity_->setSuffix(QStringLiteral(" %"));
    bind_text(layer_opacity_, QStringLiteral("선택한 레이어 불투명도"), kSetAccessibleName);
    layer_opacity_apply_ =
        panel_button(QStringLiteral("불투명도 적용"), "pixelLayerOpacityApply", panel);
    opacityRow->addWidget(layer_opacity_, 1);
    opacityRow->addWidget(layer_opacity_apply_);
    layout->addLayout(opacityRow);

    layout->addWidget(wrapped_label(panel, QStringLiteral("프레임")));
    frame_list_ = new ButtonRows(panel);
    frame_list_->setObjectName(QStringLiteral("pixelFrames"));
    frame_list_->setMaximumHeight(140);
    layout->addWidget(frame_list_);
    auto* frameRow = new QHBoxLayout();
    frame_duplicate_ = panel_button(QStringLiteral("프레임 복제"), "pixelFrameDuplicate", panel);
    frame_earlier_ = panel_button(QStringLiteral("앞으로"), "pixelFrameEarlier", panel);
    frame_later_ = panel_button(QStringLiteral("뒤로"), "pixelFrameLater", panel);
    frame_blank_ = panel_button(QStringLiteral("빈 프레임"), "pixelFrameBlank", panel);
    // Two rows: four buttons side by side do not fit the panel's width in Korean.
    frameRow->addWidget(frame_blank_);
    frameRow->addWidget(frame_duplicate_);
    layout->addLayout(frameRow);
    auto* frameOrderRow = new QHBoxLayout();
    frameOrderRow->addWidget(frame_earlier_);
    frameOrderRow->addWidget(frame_later_);
    layout->addLayout(frameOrderRow);
    auto* durationRow = new QHBoxLayout();
    // The range is what bounds a duration typed here: apply_duration passes the box's value on
    // without a check of its own.
    duration_ = spin(10, 60000, QString(), "pixelDuration", panel);
    duration_->setSuffix(QStringLiteral(" ms"));
    bind_text(duration_, QStringLiteral("선택한 프레임 길이"), kSetAccessibleName);
    duration_apply_ = panel_button(QStringLiteral("길이 적용"), "pixelDurationApply", panel);
    durationRow->addWidget(duration_, 1);
    durationRow->addWidget(duration_apply_);
    layout->addLayout(durationRow);
    layout->addStretch(1);
    scroll->setWidget(panel);

    connect(colour_apply_, &QPushButton::clicked, this, &PixelEditor::apply_colour);
    connect(colour_entry_, &QLineEdit::returnPressed, this, &PixelEditor::apply_colour);
    connect(colour_choose_, &QPushButton::clicked, this, &PixelEditor::choose_colour);
    connect(colour_add_, &QPushButton::clicked, this, &PixelEditor::add_colour);
    connect(layer_add_, &QPushButton::clicked, this, &PixelEditor::add_layer);
    connect(layer_toggle_, &QPushButton::clicked, this, &PixelEditor::toggle_visibility);
    connect(frame_duplicate_, &QPushButton::clicked, this, &PixelEditor::duplicate_frame);
    connect(frame_blank_, &QPushButton::clicked, this, &PixelEditor::add_blank_frame);
    connect(layer_delete_, &QPushButton::clicked, this, &PixelEditor::delete_layer);
    // Layers are stored bottom to top, so moving down means a lower index (-1) and moving up a
    // higher one (+1). The frame buttons below use the same steps for earlier and later.
    connect(layer_down_, &QPushButton::clicked, this, [this] { move_layer(-1); });
    connect(layer_up_, &QPushButton::clicked, this, [this] { move_layer(+1); });
    connect(layer_name_, &QLineEdit::returnPressed, this, &PixelEditor::rename_layer);
    connect(layer_opacity_apply_, &QPushButton::clicked, this, &PixelEditor::apply_layer_opacity);
    connect(frame_earlier_, &QPushButton::clicked, this, [this] { move_frame(-1); });
    connect(frame_later_, &QPushButton::clicked, this, [this] { move_frame(+1); });
    connect(duration_apply_, &QPushButton::clicked, this, &PixelEditor::apply_duration);
    // Reacts to the person's choice of a frame. rendering_ filters out the changes that _render
    // and _render_lists cause themselves; without it, rebuilding the list would stop playback and
    // overwrite frame_id.
    connect(frame_list_, &ButtonRows::currentItemChanged, this, [this](ButtonRow* row, ButtonRow*) {
        if (rendering_ || !row || !draft_.working()) return;
        frame_id = row->data(0, Qt::UserRole).toString();
        // frame_id is already the new frame here, so the recompose inside stop_playback shows it.
        // Playback has to end before the recompose below, because while playing the canvas follows
        // _play_index and would ignore the choice.
        stop_playback();
        recompose();
        // The lookup gives a negative index when the row's id is not in the working document; the
        // duration box then keeps its value.
        const int f = draft_.working()->frame_index(frame_id.toStdString());
        if (f >= 0)
            duration_->setValue(draft_.working()->frames[static_cast<std::size_t>(f)].duration_ms);
    });
    // Choosing a layer needs no recompose: the composite is made from the document and a frame id,
    // and layer_id plays no part in it. Only the name and opacity boxes have to follow.
    connect(layer_list_, &ButtonRows::currentItemChanged, this, [this](ButtonRow* row, ButtonRow*) {
        if (rendering_ || !row) return;
        layer_id = row->data(0, Qt::UserRole).toString();
        show_layer_name();
    });
    return scroll;
}

// Needs canvas_ to exist already: it connects to the canvas's hover signal, and
// update_selection_label at the end reads the canvas's selection.
QWidget* PixelEditor::build_coordinate_rows() {
    auto* rows = new QWidget(this);
    auto* layout = new QVBoxLayout(rows);
    layout->setContentsMargins(0, 0, 0, 0);

    // Both rows wrap in a narrow side panel instead of cutting their buttons.
    auto* coords = new FlowLayout();
    // A starting range for both boxes. _render narrows it to the document's size, so a 32 by 16
    // document allows X 0 to 31 and Y 0 to 15.
    x_box_ = spin(0, 127, QStringLiteral("X "), "pixelX", rows);
    x_box_->setAccessibleName(QStringLiteral("X"));
    y_box_ = spin(0, 127, QStringLiteral("Y "), "pixelY", rows);
    y_box_->setAccessibleName(QStringLiteral("Y"));
    paint_here_ = panel_button(QStringLiteral("이 좌표에 한 픽셀"), "pixelPaintAt", rows);
    hover_ = new QLabel(QStringLiteral("X 0 · Y 0"), rows);
    hover_->setObjectName(QStringLiteral("pixelHover"));
    coords->addWidget(x_box_);
    coords->addWidget(y_box_);
    coords->addWidget(paint_here_);
    coords->addWidget(hover_);
    layout->addLayout(coords);

    // The selection's description takes its own line: beside the controls it
    // would squeeze them (or they it) in the narrow page of a small window.
    selection_label_ = new QLabel(rows);
    selection_label_->setObjectName(QStringLiteral("pixelSelection"));
    selection_label_->setWordWrap(true);
    layout->addWidget(selection_label_);
    auto* selection = new FlowLayout();
    // The offsets are signed: a negative ΔX moves the selection left and a negative ΔY moves it
    // up.
    dx_box_ = spin(-127, 127, QStringLiteral("ΔX "), "pixelDx", rows);
    dx_box_->setAccessibleName(QStringLiteral("ΔX"));
    dy_box_ = spin(-127, 127, QStringLiteral("ΔY "), "pixelDy", rows);
    dy_box_->setAccessibleName(QStringLiteral("ΔY"));
    move_ = panel_button(QStringLiteral("선택 이동"), "pixelMoveSelection", rows);
    flip_h_ = panel_button(QStringLiteral("좌우 반전"), "pixelFlipHorizontal", rows);
    flip_v_ = panel_button(QStringLiteral("상하 반전"), "pixelFlipVertical", rows);
    for (QWidget* w : std::initializer_list<QWidget*>{dx_box_, dy_box_, move_, flip_h_, flip_v_})
        selection->addWidget(w);
    layout->addLayout(selection);

    connect(paint_here_, &QPushButton::clicked, this, &PixelEditor::paint_at_coordinates);
    connect(move_, &QPushButton::clicked, this, &PixelEditor::move_selection);
    connect(flip_h_, &QPushButton::clicked, this, [this] { flip_selection("horizontal"); });
    connect(flip_v_, &QPushButton::clicked, this, [this] { flip_selection("vertical"); });
    connect(canvas_, &PixelCanvas::hover_cell, this,
            [this](int x, int y) { hover_->setText(QStringLiteral("X %1 · Y %2").arg(x).arg(y)); });
    update_selection_label();
    return rows;
}

// ---- rendering

void PixelEditor::_render() {
    // Without a working document the lists, swatches and colour entry are emptied, and the early
    // return keeps the code below from dereferencing a null document.
    if (!draft_.working()) {
        canvas_->set_image(std::nullopt);
        // Removing the current row can make the list announce a new current one. The flag keeps
        // the handlers from taking that for the person's choice and changing frame_id or layer_id
        // halfway through.
        rendering_ = true;
        for (ButtonRow* r : _frame_rows) frame_list_->removeItem(r);
        for (ButtonRow* r : _layer_rows) layer_list_->removeItem(r);
        rendering_ = false;
        // The maps are cleared after the loops because the loops read the row pointers from them.
        _frame_rows.clear();
        _layer_rows.clear();
        for (QPushButton* b : _palette_buttons) delete b;
        _palette_buttons.clear();
        // Keys and buttons are parallel lists. A key left behind would match a newly made swatch
        // of the same colour and leave it without style or text.
        swatch_keys_.clear();
        colour_entry_->clear();
        return;
    }
    // The selected frame may have gone, for instance after a discarded draft that had added it.
    // The first frame takes over and the selection rectangle, drawn on the old frame, is dropped.
    // front() requires a document with at least one frame.
    if (draft_.working()->frame_index(frame_id.toStdString()) < 0) {
        frame_id = text_of(draft_.working()->frames.front().id);
        canvas_->set_selection(std::nullopt);
        update_selection_label();
    }
    // The same fallback for layers picks the bottom one. It relies on at least one layer being
    // there, which delete_layer respects by refusing to remove the last.
    if (draft_.working()->layer_index(layer_id.toStdString()) < 0)
        layer_id = text_of(draft_.working()->layers.front().id);
    // Both ids are valid from here on, which the row selection and the unchecked frame index below
    // depend on.
    _render_lists();
    const auto& frame = draft_.working()->frames[static_cast<std::size_t>(
        draft_.working()->frame_index(frame_id.toStdString()))];
    duration_->setValue(frame.duration_ms);
    // Setting a lower maximum also pulls the current value down: X 40 becomes 31 when the document
    // is 32 wide.
    x_box_->setMaximum(draft_.working()->width - 1);
    y_box_->setMaximum(draft_.working()->height - 1);
    _render_palette();
    recompose();
}

// Rebuilds the rows of both lists with rendering_ raised, since setCurrentItem fires the same
// signal as a click. The layer handler is silenced too, so show_layer_name is called by hand
// before the flag drops. Requires a working document.
void PixelEditor::_render_lists() {
    rendering_ = true;
    // Frames, then layers: rows of vanished items go, every item gets its row
    // at its position, and the selected one becomes current.
    const auto sync = [](ButtonRows* list, QMap<QString, ButtonRow*>& rows,
                         const std::vector<KeyedRow>& items, const QString& selected) {
        refresh_keyed_rows(list, rows, items);
        // value() gives null for an id without a row, in which case the list's current row is left
        // alone.
        if (ButtonRow* current = rows.value(selected)) list->setCurrentItem(current);
    };
    const PixelDocument& model = *draft_.working();
    std::vector<KeyedRow> frames;
    // The number shown is the position counted from 1, so after a reorder the same frame id can
    // carry another number.
    for (std::size_t i = 0; i < model.frames.size(); ++i) {
        const auto& f = model.frames[i];
        frames.push_back(
            {text_of(f.id),
             talvenor::tr(QStringLiteral("프레임 {number} · {duration} ms"),
                          {{"number", static_cast<int>(i + 1)}, {"duration", f.duration_ms}})
                 .render(),
             {}});
    }
    sync(frame_list_, _frame_rows, frames, frame_id);
    std::vector<KeyedRow> layers;
    // The dot tells visible (filled) from hidden (hollow), and the percentage appears only below
    // full opacity: a visible layer "Base" at 60 reads "● Base · 60%".
    for (const auto& l : model.layers)
        layers.push_back(
            {text_of(l.id),
             (l.visible ? QStringLiteral("● ") : QStringLiteral("○ ")) + text_of(l.name) +
                 (l.opacity < pixel::kFullOpacity ? QStringLiteral(" · %1%").arg(l.opacity)
                                                  : QString()),
             {}});
    sync(layer_list_, _layer_rows, layers, layer_id);
    show_layer_name();
    rendering_ = false;
}

// Brings the swatches in line with the palette by adding or removing at the end, so a button's
// place in the list stays equal to its colour index. It then refreshes the colour entry and the
// canvas's drawing colour. Requires a working document.
void PixelEditor::_render_palette() {
    const auto& palette = draft_.working()->palette;
    const int count = static_cast<int>(palette.size());
    while (static_cast<int>(_palette_buttons.size()) > count) {
        delete _palette_buttons.back();
        _palette_buttons.pop_back();
        swatch_keys_.pop_back();
    }
    // A palette that shrank must not leave the selection past its end: with 12 colours left, a
    // selected index of 14 becomes 11.
    if (count > 0) selected_index = std::min(selected_index, count - 1);
    for (int i = 0; i < count; ++i) {
        if (i >= static_cast<int>(_palette_buttons.size())) {
            auto* swatch = new QPushButton(swatch_grid_);
            swatch->setObjectName(QStringLiteral("pixelSwatch"));
            swatch->setCheckable(true);
            swatch->setMinimumSize(32, 32);
            swatch->setFocusPolicy(Qt::TabFocus);
            // Six swatches to a row: index 13 goes to row 2, column 1, both counted from 0.
            swatch_layout_->addWidget(swatch, i / 6, i % 6);
            // The index is captured by value and stays right for the button's lifetime, because
            // swatches are removed from the back and not shifted. The redraw moves the highlight
            // and loads the chosen colour into the entry.
            connect(swatch, &QPushButton::clicked, this, [this, i] {
                selected_index = i;
                if (draft_.working()) _render_palette();
                _update_controls();
            });
            _palette_buttons.push_back(swatch);
            // An empty key differs from the one built below, so a new swatch gets its style and
            // text in this same pass.
            swatch_keys_.emplace_back();
        }
        QPushButton* swatch = _palette_buttons[static_cast<std::size_t>(i)];
        const QString colour = text_of(palette[static_cast<std::size_t>(i)]);
        // A stroke re-renders the palette; re-styling and re-naming 256
        // unchanged swatches would cost more than the stroke itself.
        const QString key = colour + QLatin1Char('|') + QString::number(i == selected_index) +
                            QLatin1Char('|') + get_language();
        // The key covers what the swatch's look and name depend on: colour, selection and
        // language. The language belongs in it because the accessible name is translated. Anything
        // new that affects a swatch has to join the key, or it will not show until one of the
        // others changes.
        if (swatch_keys_[static_cast<std::size_t>(i)] == key) continue;
        swatch_keys_[static_cast<std::size_t>(i)] = key;
        const QColor c = _rgba(palette[static_cast<std::size_t>(i)]);
        // Qt reads eight hex digits as alpha first, so the trailing alpha is cut: "#112233ff"
        // becomes "#112233". Index 0 is the transparent entry and gets a fixed grey instead of its
        // colour.
        const QString background = i > 0 ? colour.left(7) : QStringLiteral("#dce2e6");
        // Chooses readable digits: #800000 has a lightness of about 0.25 and gets white text,
        // #ff8080 about 0.75 and gets dark text. Index 0 keeps dark text on its grey.
        const QString foreground =
            i > 0 && c.lightnessF() < 0.5 ? QStringLiteral("#ffffff") : QStringLiteral("#172a31");
        const QString border = i == selected_index ? QStringLiteral("3px solid #4385ff")
                                                   : QStringLiteral("1px solid #86939b");
        swatch->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: %3; "
                                             "padding: 1px; border-radius: 4px; }")
                                  .arg(background, foreground, border));
        swatch->setText(QString::number(i));
        swatch->setChecked(i == selected_index);
        swatch->setAccessibleName(talvenor::tr(QStringLiteral("팔레트 {index} · {color}"),
                                               {{"index", i}, {"color", colour}})
                                      .render());
    }
    // An empty palette has no entry to show, and the lookups below would read past its end.
    if (count == 0) return;
    const QString selected = text_of(palette[static_cast<std::size_t>(selected_index)]);
    // This replaces whatever the entry held, so callers that must keep typed text have to save it
    // first, as on_language_changed does.
    colour_entry_->setText(selected_index == 0 ? QStringLiteral("#00000000") : selected.left(7));
    canvas_->set_color(_rgba(palette[static_cast<std::size_t>(selected_index)]));
}

namespace {

// The frames before and after frame `f`, each at a fifth of its strength,
// the earlier one over the later; none at either end of the list.
QImage onion_underlay(const PixelDocument& doc, int f) {
    QImage out(doc.width, doc.height, QImage::Format_RGBA8888);
    // A new QImage has undefined contents. The fill must come before painting, or leftover memory
    // would show around the faint frames.
    out.fill(Qt::transparent);
    QPainter painter(&out);
    painter.setOpacity(0.2);
    // For frame 0 of three, n is 1 and then -1: the next frame is drawn and -1 is skipped. For
    // frame 1, frame 2 is drawn first and frame 0 on top of it.
    for (int n : {f + 1, f - 1})
        if (n >= 0 && n < static_cast<int>(doc.frames.size()))
            painter.drawImage(0, 0, composite_image(doc, doc.frames[std::size_t(n)].id));
    return out;
}

}  // namespace

// Sends the canvas its picture without touching the lists or the palette, which makes it cheap
// enough for each playback step. The frame shown is the playing one during playback and the
// selected one otherwise.
void PixelEditor::recompose() {
    if (!draft_.working()) {
        canvas_->set_underlay(std::nullopt);
        return canvas_->set_image(std::nullopt);
    }
    const PixelDocument& doc = *draft_.working();
    std::string shown = frame_id.toStdString();
    // The bounds are checked because the document can lose frames while _play_index stands; the
    // selected frame is then shown instead.
    if (playing() && _play_index >= 0 && _play_index < static_cast<int>(doc.frames.size()))
        shown = doc.frames[static_cast<std::size_t>(_play_index)].id;
    // Playback shows the animation itself, without its neighbours.
    const int f = doc.frame_index(shown);
    // Passing nullopt clears an underlay left from an earlier call, such as the one made just
    // before playback began.
    canvas_->set_underlay(onion_ && onion_->isChecked() && !playing() && f >= 0
                              ? std::optional<QImage>(onion_underlay(doc, f))
                              : std::nullopt);
    canvas_->set_image(composite_image(doc, shown));
}

// Call this after changing the canvas's selection: it rewrites the description, repaints the
// canvas and refreshes the controls. The text is rendered on the spot, so a language change has to
// call it again.
void PixelEditor::update_selection_label() {
    if (const auto& s = canvas_->selection())
        selection_label_->setText(
            talvenor::tr(
                QStringLiteral("선택 X{x} Y{y} · {width}×{height}"),
                {{"x", s->x()}, {"y", s->y()}, {"width", s->width()}, {"height", s->height()}})
                .render());
    else
        selection_label_->setText(
            talvenor::tr(QStringLiteral("영역을 드래그해 선택하세요.")).render());
    canvas_->update();
    // build_coordinate_rows also comes through here during construction; while the action row is
    // still null, the control refresh is skipped.
    if (actions_) _update_controls();
}

// ---- palette, layer and frame actions

void PixelEditor::apply_colour() {
    // Turns the entry's text into a palette_set operation for the selected index. Input is trimmed
    // and lowercased, so " #A1B2C3 " is stored as "#a1b2c3ff". A refusal sets the draft's error
    // and leaves the draft's operations as they are.
    if (!can_edit()) return;
    QString text = colour_entry_->text().trimmed().toLower();
    if (text.size() == 7) text += QStringLiteral("ff");
    // The digit check starts at 1 to pass over the '#', which is tested on its own below. A wrong
    // length makes hex false and skips the loop.
    bool hex = text.size() == 9;
    for (int i = 1; hex && i < text.size(); ++i)
        hex = QStringLiteral("0123456789abcdef").contains(text[i]);
    // Palette colours are opaque, so "#a1b2c380" is refused although its digits are valid. Index 0
    // is refused whatever the text, because it stays transparent.
    if (selected_index == 0 || text.size() != 9 || !text.startsWith(QLatin1Char('#')) ||
        !text.endsWith(QStringLiteral("ff")) || !hex) {
        draft_.set_error(talvenor::tr(
            QStringLiteral("색상은 #RRGGBB로 입력하세요. 0번은 투명색으로 유지됩니다.")));
        _update_controls();
        return;
    }
    _append(Json{{"op", "palette_set"}, {"index", selected_index}, {"color", text.toStdString()}});
}

void PixelEditor::choose_colour() {
    if (!can_edit() || selected_index == 0 || !draft_.working()) return;
    const QColor current =
        _rgba(draft_.working()->palette[static_cast<std::size_t>(selected_index)]);
    const QColor chosen = QColorDialog::getColor(
        current, this, talvenor::tr(QStringLiteral("도트 색상 선택")).render());
    // Cancelling the dialog gives an invalid colour, and nothing changes.
    if (!chosen.isValid()) return;
    // name() gives "#rrggbb", which apply_colour extends with its alpha. Going through the entry
    // also repeats the checks there, which matters as the editor's state may have changed while
    // the dialog was open.
    colour_entry_->setText(chosen.name());
    apply_colour();
}

void PixelEditor::add_colour() {
    if (!draft_.working() || draft_.working()->palette.size() >= pixel::kMaxColours) return;
    // The size before the append is the new colour's index: with 16 colours, 0 to 15, the addition
    // goes to 16.
    const int index = static_cast<int>(draft_.working()->palette.size());
    if (!_append(Json{{"op", "palette_set"}, {"index", index}, {"color", "#ffffffff"}})) return;
    // The selection moves only once the operation was taken; before that the index would lie one
    // past the end. The palette is drawn again to move the highlight.
    selected_index = index;
    _render_palette();
    _update_controls();
}

void PixelEditor::add_layer() {
    if (!draft_.working() || draft_.working()->layers.size() >= pixel::kMaxLayers) return;
    const QString id = new_identifier("l_");
    const QString name =
        talvenor::tr(QStringLiteral("레이어 {count}"),
                     {{"count", static_cast<int>(draft_.working()->layers.size() + 1)}})
            .render();
    if (!_append(Json{
            {"op", "layer_add"}, {"layer_id", id.toStdString()}, {"name", name.toStdString()}}))
        return;
    // Set after the append: _render replaces a layer_id it cannot find in the document, so an id
    // chosen earlier could be lost. The extra render makes the new layer's row current.
    layer_id = id;
    _render();
}

void PixelEditor::toggle_visibility() {
    if (!draft_.working()) return;
    const int l = draft_.working()->layer_index(layer_id.toStdString());
    if (l < 0) return;
    // The operation carries the wanted state, not a request to flip, so replaying the draft on
    // another base gives the same visibility.
    _append(Json{{"op", "layer_visibility"},
                 {"layer_id", layer_id.toStdString()},
                 {"visible", !draft_.working()->layers[static_cast<std::size_t>(l)].visible}});
}

void PixelEditor::show_layer_name() {
    // What the person is typing stays until they leave the box.
    if (layer_name_->hasFocus()) return;
    // With no document or no matching layer, the name box is emptied and the opacity box shows
    // full strength.
    const PixelDocument* m = working_document();
    const int l = m ? m->layer_index(layer_id.toStdString()) : -1;
    layer_name_->setText(
        l >= 0 ? QString::fromStdString(m->layers[static_cast<std::size_t>(l)].name) : QString());
    // The opacity box has its own focus check, so a value being typed there is not overwritten by
    // a render.
    if (!layer_opacity_->hasFocus())
        layer_opacity_->setValue(l >= 0 ? m->layers[static_cast<std::size_t>(l)].opacity
                                        : pixel::kFullOpacity);
}

void PixelEditor::apply_layer_opacity() {
    if (!draft_.working()) return;
    const int l = draft_.working()->layer_index(layer_id.toStdString());
    const int opacity = layer_opacity_->value();
    // An unchanged value is dropped here, so pressing the button again does not add an operation
    // without effect to the draft.
    if (l < 0 || opacity == draft_.working()->layers[static_cast<std::size_t>(l)].opacity) return;
    _append(
        Json{{"op", "layer_opacity"}, {"layer_id", layer_id.toStdString()}, {"opacity", opacity}});
}

void PixelEditor::delete_layer() {
    // The last layer cannot be deleted; _render counts on having one to fall back to. After a
    // deletion layer_id still names the old layer until _render replaces it.
    if (!draft_.working() || draft_.working()->layers.size() < 2) return;
    if (draft_.working()->layer_index(layer_id.toStdString()) < 0) return;
    _append(Json{{"op", "layer_delete"}, {"layer_id", layer_id.toStdString()}});
}

// Sends the complete new order of ids, not a single step. When moved_order returns nothing, no
// operation is added. layer_id is unchanged, so the selection follows the layer to its new place.
void PixelEditor::move_layer(int step) {
    if (!draft_.working()) return;
    std::vector<std::string> order;
    for (const auto& l : draft_.working()->layers) order.push_back(l.id);
    if (const auto moved = moved_order(order, layer_id.toStdString(), step))
        _append(Json{{"op", "layer_reorder"}, {"order", *moved}});
}

void PixelEditor::rename_layer() {
    if (!draft_.working()) return;
    const int l = draft_.working()->layer_index(layer_id.toStdString());
    // The name is passed on as typed, without trimming. Pressing Enter on an unchanged name adds
    // no operation.
    const std::string name = layer_name_->text().toStdString();
    if (l < 0 || name == draft_.working()->layers[static_cast<std::size_t>(l)].name) return;
    _append(Json{{"op", "layer_rename"}, {"layer_id", layer_id.toStdString()}, {"name", name}});
}

void PixelEditor::add_blank_frame() {
    if (!draft_.working() || draft_.working()->frames.size() >= pixel::kMaxFrames) return;
    // The id is made here, not by the writer, so the new frame can be selected as soon as the
    // draft holds it.
    const QString id = new_identifier("f_");
    if (!_append(Json{{"op", "frame_add"},
                      {"new_frame_id", id.toStdString()},
                      {"after_frame_id", frame_id.toStdString()}}))
        return;
    frame_id = id;
    _render();
}

void PixelEditor::duplicate_frame() {
    if (!draft_.working() || draft_.working()->frames.size() >= pixel::kMaxFrames) return;
    const QString id = new_identifier("f_");
    // frame_id names the source and new_frame_id the copy. The selection moves to the copy only if
    // the append succeeded, as with a blank frame.
    if (!_append(Json{{"op", "frame_duplicate"},
                      {"frame_id", frame_id.toStdString()},
                      {"new_frame_id", id.toStdString()}}))
        return;
    frame_id = id;
    _render();
}

// Works like move_layer, on the frame order: -1 is earlier and +1 later in the animation.
void PixelEditor::move_frame(int step) {
    if (!draft_.working()) return;
    std::vector<std::string> order;
    for (const auto& f : draft_.working()->frames) order.push_back(f.id);
    if (const auto moved = moved_order(order, frame_id.toStdString(), step))
        _append(Json{{"op", "frame_reorder"}, {"order", *moved}});
}

void PixelEditor::apply_duration() {
    _append(Json{{"op", "frame_duration"},
                 {"frame_id", frame_id.toStdString()},
                 {"duration_ms", duration_->value()}});
}

void PixelEditor::paint_at_coordinates() {
    Json op = drawing_op("set_pixels");
    // With the eraser active the pixel gets index 0, the transparent entry, whichever swatch is
    // selected.
    const int index = canvas_->tool() == QLatin1String("eraser") ? 0 : selected_index;
    op["pixels"] =
        Json::array({Json{{"x", x_box_->value()}, {"y", y_box_->value()}, {"index", index}}});
    _append(op);
}

void PixelEditor::move_selection() {
    // Held by value, because _append may lead to a render that clears the canvas's selection, and
    // the rectangle is needed again afterwards.
    const auto s = canvas_->selection();
    if (!s) return;
    Json op = drawing_op("selection_move");
    op.update(Json{{"x", s->x()},
                   {"y", s->y()},
                   {"width", s->width()},
                   {"height", s->height()},
                   {"dx", dx_box_->value()},
                   {"dy", dy_box_->value()}});
    if (!_append(op)) return;
    // The rectangle follows its pixels, so another move continues from there: X4 Y6 moved by 3 and
    // -2 becomes X7 Y4 with the same size. A refused operation leaves it in place.
    canvas_->set_selection(s->translated(dx_box_->value(), dy_box_->value()));
    update_selection_label();
}

// A flip stays within the rectangle, so unlike a move it leaves the selection where it is.
void PixelEditor::flip_selection(const char* axis) {
    const auto s = canvas_->selection();
    if (!s) return;
    Json op = drawing_op("selection_flip");
    op.update(Json{{"x", s->x()},
                   {"y", s->y()},
                   {"width", s->width()},
                   {"height", s->height()},
                   {"axis", axis}});
    _append(op);
}

// ---- playback

bool PixelEditor::playing() const {
    return playing_;
}

void PixelEditor::toggle_playback() {
    if (playing_) return stop_playback();
    // Playback needs two frames to alternate between, and it does not begin while the draft is
    // busy or has a request pending.
    if (!draft_.working() || draft_.working()->frames.size() < 2 || draft_.busy() ||
        draft_.pending())
        return;
    // Starts from the selected frame; a lookup of -1 becomes 0.
    _play_index = std::max(0, draft_.working()->frame_index(frame_id.toStdString()));
    playing_ = true;
    bind_text(play_, QStringLiteral("재생 중지"));
    play_timer_->start(draft_.working()->frames[static_cast<std::size_t>(_play_index)].duration_ms);
    _update_controls();
}

void PixelEditor::play_step() {
    // Stops if the document vanished or has no frames, which also keeps the modulo below from
    // dividing by zero.
    if (!playing_ || !draft_.working() || draft_.working()->frames.empty()) return stop_playback();
    // Wraps from the last frame to the first: with three frames, 2 becomes 0. The modulo also
    // brings the index back into range if frames were removed meanwhile.
    _play_index = (_play_index + 1) % static_cast<int>(draft_.working()->frames.size());
    recompose();
    // The timer is restarted with the new frame's duration, since frames may differ in length.
    play_timer_->start(draft_.working()->frames[static_cast<std::size_t>(_play_index)].duration_ms);
}

void PixelEditor::stop_playback() {
    if (!playing_) return;
    play_timer_->stop();
    // Must be cleared before recompose, which reads it to return to the selected frame and bring
    // back the onion skin. The early return above makes stopping harmless when nothing plays.
    playing_ = false;
    bind_text(play_, QStringLiteral("프레임 재생"));
    recompose();
    _update_controls();
}

// ---- language

void PixelEditor::on_language_changed() {
    // What the user was typing survives the switch; only our own texts change.
    const QString entry = colour_entry_->text();
    // _render writes both the colour entry and the duration box, so their unsaved contents, cursor
    // and selection are read before it runs and put back after.
    const int cursor = colour_entry_->cursorPosition();
    const int selStart = colour_entry_->selectionStart();
    const int selLength = colour_entry_->selectionLength();
    const int duration = duration_->value();
    retranslate(this);
    _render();
    colour_entry_->setText(entry);
    // setText drops the selection, so it is rebuilt. A negative length selects backwards: start 1,
    // length 3 and cursor 1 give setSelection(4, -3), covering 1 to 4 with the cursor at 1.
    // Without a selection, selectionStart is -1 and just the cursor is restored.
    if (selStart >= 0 && selLength > 0) {
        // Keep the cursor at whichever end it was.
        if (cursor == selStart)
            colour_entry_->setSelection(selStart + selLength, -selLength);
        else
            colour_entry_->setSelection(selStart, selLength);
    } else {
        colour_entry_->setCursorPosition(cursor);
    }
    duration_->setValue(duration);
    if (playing_) bind_text(play_, QStringLiteral("재생 중지"));
    update_selection_label();
    _update_controls();
}

}  // namespace talvenor
