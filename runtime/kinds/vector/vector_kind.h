// Vector documents as a document kind; a loaded bundle's scene enters here.
#pragma once

#include "kinds/document_kind.h"
#include "vector_scene.h"

namespace talvenor::core {

DocumentPtr vector_document(VectorScene scene);

}  // namespace talvenor::core
