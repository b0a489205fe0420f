// Resource ids shared by zq_mos.rc and the code.
#pragma once

#define IDS_FILTER_TITLE 100

#define IDD_MOSAIC "MSCDLG"
#define IDC_BLOCK_WIDTH 100
#define IDC_BLOCK_HEIGHT 101
#define IDC_WIDTH_ARROWS 102
#define IDC_HEIGHT_ARROWS 103
