// What report.xlsx (tools/gen_xlsx_fixtures.py) looks like once opened: pixels at
// known points of the cell area, shared by the Chromium tests and the desktop
// host's. Points are (dx, dy) from the top-left corner of the cell area (right of
// the row headers, under the column headers), with no selection over them.
//
// The sheet: row 1 frozen, 20 px rows (15 points), column A 192 px and the rest
// 64 px; headers A1:D1 on orange with a thick red bottom line; row 3 hidden; a
// title merged over A4:D4 on light blue; grid lines in #e3e6ea on #ffffff.

export const REPORT_COLOURS = { orange: '#ffc000', red: '#c00000', blue: '#ddebf7', gridBg: '#ffffff', gridLine: '#e3e6ea' };

const C = REPORT_COLOURS;

/** [what, dx, dy, colour] at the top of the sheet. */
export const REPORT_TOP = [
  ['A1 filled right of its text', 150, 8, C.orange],
  ['D1 filled', 192 + 64 * 2 + 50, 8, C.orange],
  ['E1 has no fill', 192 + 64 * 3 + 30, 8, C.gridBg],
  ['the thick line under row 1, top', 150, 19, C.red],
  ['the thick line under row 1, middle', 150, 20, C.red],
  ['the thick line under row 1, bottom', 150, 21, C.red],
  ['nothing under the line', 150, 23, C.gridBg],
  ['the line after the 192 px column A', 192, 30, C.gridLine],
  ['no line 64 px in', 64, 30, C.gridBg],
  ['the merged title\'s fill in A4 (row 3 hidden)', 20, 50, C.blue],
  ['no line inside the merged title', 192 + 64, 50, C.blue],
  ['the merged title ends after D', 192 + 64 * 3, 50, C.gridLine],
];

/** [what, dx, dy, colour] after scrolling the rows down: the frozen row 1 stays. */
export const REPORT_SCROLLED = [
  ['the frozen header row is still at the top', 150, 8, C.orange],
  ['with its thick line', 150, 20, C.red],
  ['and nothing of the merged title under it', 20, 50, C.gridBg],
];
