// Which editor each document kind gets on a page. The page itself never
// knows the kinds' editors; the workspace hands it this factory.
#pragma once

#include <QString>

class QWidget;

namespace talvenor {

class DocumentEditor;

// The editor of a mode ("pixel", "music", "audio"), or null while that kind
// has none, in which case the page shows its placeholder.
DocumentEditor* make_document_editor(const QString& mode, QWidget* parent);

}  // namespace talvenor
