#pragma once
// The compiled-in resources (images of the desktop) live in a static library:
// they are registered once, before the first use of a ":/" path.
void InitDesktopResources();
