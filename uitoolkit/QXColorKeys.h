#pragma once
// Keys of the colour table "config/clrtbl_normal.json" (QXResMngr::GetColor).
// One name per key so that every control asks for the colour of its role, and the
// table file stays the one place where the values live.

enum QXColorKey {
    // Path caption strip above each pane's list.
    QXCLR_CAPTION_BACK = 0,
    QXCLR_CAPTION_TEXT = 1,
    QXCLR_CAPTION_HOT = 2, // hovered or pressed element
    // Pane lists and pane toolbars.
    QXCLR_LIST_BACK = 3,
    QXCLR_LIST_TEXT = 4,
    QXCLR_LIST_SELECT = 5, // background of a selected row
    // Transfer progress popup (6 to 10) and the session window's top strip (6, 10).
    QXCLR_PROGRESS_FRAME = 6, // outer frame, bar track, top strip background
    QXCLR_PROGRESS_BACK = 7,
    QXCLR_PROGRESS_TEXT = 8,
    QXCLR_PROGRESS_BAR = 9,
    QXCLR_PROGRESS_BARTEXT = 10, // readable on 6 and on 9
    // Sub-folder popup list of the path caption.
    QXCLR_DIRLIST_BACK = 11,
    QXCLR_DIRLIST_TEXT = 12,
    QXCLR_DIRLIST_HOT = 13,
    // Grouped combo box of the launcher.
    QXCLR_COMBO_BACK = 14,
    QXCLR_COMBO_HOT_BACK = 15,
    QXCLR_COMBO_DOWN_BACK = 16,
    QXCLR_COMBO_TEXT = 17,
    QXCLR_COMBO_BORDER = 18,
    QXCLR_COMBO_HOT_BORDER = 19,
    // The combo box's drop-down list.
    QXCLR_COMBOLIST_BACK = 20,
    QXCLR_COMBOLIST_GROUP_BACK = 21,
    QXCLR_COMBOLIST_GROUP_TEXT = 22,
    QXCLR_COMBOLIST_TEXT = 23,
    QXCLR_COMBOLIST_HOT = 24,
    QXCLR_COMBOLIST_SELECT = 25,
    QXCLR_COMBOLIST_SELECT_TEXT = 26,
    QXCLR_COUNT = 27
};
