#pragma once
// The compiled-in resources (the desktop's images, logos, state markers, wait
// animation and licence page) live in a static library:
// they are registered once, before the first use of a ":/" path.
void InitDesktopResources();
