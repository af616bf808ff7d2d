#pragma once

// Registers the application's pictures and sounds (":/pelo/Resources/...") with Qt. They are
// compiled into a static library, whose registration the linker would otherwise drop; safe to
// call more than once.
void initAppResources();
