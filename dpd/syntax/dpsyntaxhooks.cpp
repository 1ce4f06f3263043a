// The hooks into higher modules.
#include "dpd/syntax/dpsyntaxhooks.h"

namespace {

DPSyntaxHooks gHooks = {};

}  // namespace

void dpSyntaxSetHooks(const DPSyntaxHooks* hooks) { gHooks = hooks ? *hooks : DPSyntaxHooks{}; }

const DPSyntaxHooks* dpSyntaxGetHooks() { return &gHooks; }
