// The screen: the menu in its frame, and the player's lines under it.
import {escaped, frameLines, letter} from './frame.js';

const $ = (id) => document.getElementById(id);
export const ui = new Proxy({}, {get: (cache, id) => (cache[id] ??= $(id))});

export function say(text) {
  ui.console.append(text + '\n');
  ui.console.scrollTop = ui.console.scrollHeight;
}

export function clearScreen() {
  ui.console.textContent = '';
}

// What went wrong in the page itself (not the player's refusals, which say() shows), told
// on the screen and the console alike; the page stays usable.
export function failed(e) {
  say(`The page failed: ${e.message}`);
  console.error(e);
}

export const entryButton = (index) => ui.menu.querySelector(`[aria-keyshortcuts="${letter(index)}"]`);

// The entries in the frame's rows; Tab goes from letter to letter all the same, so only
// the first entry is in the page's tab order and Tab on an entry moves to the next letter
// (Shift+Tab the one before), leaving the menu past either end.
export function drawMenu(entries, current, choose) {
  const focused = ui.menu.contains(document.activeElement)
    ? document.activeElement.getAttribute('aria-keyshortcuts')
    : null;
  const pre = document.createElement('pre');
  frameLines(entries.map((e) => e.name)).forEach((parts, i) => {
    if (i) pre.append('\n');
    for (const part of parts) {
      if (typeof part === 'string') {
        pre.append(part);
        continue;
      }
      const entry = entries[part.entry];
      const button = document.createElement('button');
      button.type = 'button';
      button.textContent = part.text;
      button.tabIndex = part.entry === 0 ? 0 : -1;
      button.setAttribute('aria-keyshortcuts', letter(part.entry));
      button.setAttribute('aria-label', `${letter(part.entry)}: play ${escaped(entry.name)}`);
      if (entry === current) button.setAttribute('aria-current', 'true');
      button.addEventListener('click', () => choose(part.entry));
      button.addEventListener('keydown', (e) => {
        if (e.key !== 'Tab' || e.altKey || e.ctrlKey || e.metaKey) return;
        const next = entryButton(part.entry + (e.shiftKey ? -1 : 1));
        if (!next) return;
        e.preventDefault();
        next.focus();
      });
      pre.append(button);
    }
  });
  ui.menu.replaceChildren(...pre.childNodes);
  if (focused) ui.menu.querySelector(`[aria-keyshortcuts="${focused}"]`)?.focus();
}

export const clock = (seconds) => {
  const s = Math.max(0, Math.floor(seconds));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
};
