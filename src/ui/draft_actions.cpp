/*
 * Lays out a reason line above a row of apply, discard and rebase buttons, and sets them from a
 * DraftState. The row keeps no copy of the draft, so update() has to be called after each change
 * to it. The constructor connects no clicks. status() builds the separate summary text and touches
 * no widget.
 */
#include "ui/draft_actions.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "model/draft.h"
#include "shell/i18n_widgets.h"

namespace talvenor {

DraftActionRow::DraftActionRow(QWidget* parent, QBoxLayout* outer, const DraftActionTexts& texts) {
    line_ = new QLabel(parent);
    line_->setObjectName(QStringLiteral("readOnlyReason"));
    line_->setWordWrap(true);
    line_->setTextFormat(Qt::PlainText);
    line_->hide();
    outer->addWidget(line_);
    auto* row = new QHBoxLayout;
    // Buttons line up in the order of the calls, and the trailing stretch keeps them to the left.
    const auto make = [parent, row](const QString& source, const QString& name) {
        auto* b = new QPushButton(parent);
        b->setObjectName(name);
        bind_text(b, source);
        row->addWidget(b);
        return b;
    };
    apply_ = make(texts.apply, QStringLiteral("primaryButton"));
    discard_ = make(texts.discard, texts.discard_name);
    rebase_ = make(QStringLiteral("최신 기준으로 초안 다시 준비"), texts.rebase_name);
    rebase_->hide();
    row->addStretch(1);
    outer->addLayout(row);
}

void DraftActionRow::update(const DraftState& d) const {
    apply_->setEnabled(d.can_submit());
    // Inputs not yet turned into operations can be discarded too, but nothing can while a request
    // is pending, uncertain or busy, when its outcome is still open.
    discard_->setEnabled((!d.operations().empty() || d.holds_inputs()) && !d.pending() &&
                         !d.uncertain() && !d.busy());
    rebase_->setVisible(d.conflicted());
    rebase_->setEnabled(d.conflicted() && d.can_rebase());
    line_->setVisible(d.conflicted() || d.error().has_value());
    // An error wins over the conflict notice when both hold; the rebase button still shows the
    // conflict.
    if (d.error())
        line_->setText(d.error()->render());
    else if (d.conflicted())
        line_->setText(
            talvenor::tr(
                QStringLiteral("다른 변경이 도착했습니다. 초안은 원래 기준과 함께 보존됩니다."))
                .render());
}

std::optional<LocalizedText> DraftActionRow::status(const DraftState& d, int held) {
    // A missing or non-integer base revision is shown as "?" instead of being converted.
    const Json* rev = member(d.context(), "base_rev");
    const QString revision = rev && is_strict_integer(*rev)
                                 ? QString::number(rev->get<std::int64_t>())
                                 : QStringLiteral("?");
    // The first match wins: a pending request, then held inputs, then the draft. With held at 2,
    // base_rev 7 and three operations, the text speaks of 2 inputs at r7 and leaves the operations
    // out.
    if (d.pending())
        return talvenor::tr(QStringLiteral(
            "공유 writer의 결과를 확인하고 있습니다. 같은 초안은 다시 보내지 않습니다."));
    if (held > 0)
        return talvenor::tr(
            QStringLiteral("속성 입력 {count}개 · 기준 r{revision} · 속성 적용 또는 초안 "
                           "버리기 전에는 선택을 바꾸지 않습니다."),
            {{"count", held}, {"revision", revision}});
    if (d.has_draft())
        return talvenor::tr(QStringLiteral("미적용 동작 {count}개 · 기준 r{revision}"),
                            {{"count", int(d.operations().size())}, {"revision", revision}});
    return std::nullopt;
}

}  // namespace talvenor
