// The process-wide tables of live pages, settings and palettes.
#pragma once

#include "HandleTable.h"
#include "Page.h"
#include "Palette.h"
#include "Settings.h"

namespace kelmdln {

struct Registry {
    HandleTable<Page, PageHandles> pages;
    HandleTable<Settings, SettingsHandles> settings;
    HandleTable<Palette, PaletteHandles> palettes;
};

// Created on first use, safely when two threads get there at once; lives until the process ends.
Registry& Objects();

}  // namespace kelmdln
