#include "workspace/editors.h"

#include "ui/document_editor.h"

namespace talvenor {

DocumentEditor* make_document_editor(const QString& mode, QWidget* parent) {
    // One line per kind whose editor exists.
    Q_UNUSED(mode);
    Q_UNUSED(parent);
    return nullptr;
}

}  // namespace talvenor
