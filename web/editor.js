// The editor for the text form: the piece as mus-dis writes it, assembled by mus-asm (both
// in the library's WebAssembly) shortly after every change. An error shows as
// "LINE:COLUMN: message" with its line marked; the last good version stays the piece.
import {ui} from './screen.js';

// How long after the last key the text is assembled.
const SETTLE_MS = 250;

let timer = 0;
let editing = null; // the entry whose text is shown

export async function openEditor(ask, entry) {
  editing = entry;
  const {text} = await ask('text', {key: entry.key});
  ui.text.value = text;
  showError('');
  ui.editor.hidden = false;
  ui.edit.setAttribute('aria-expanded', 'true');
  drawGutter();
}

export function closeEditor() {
  editing = null;
  clearTimeout(timer);
  ui.editor.hidden = true;
  ui.edit.setAttribute('aria-expanded', 'false');
}

export const editorOpen = () => !ui.editor.hidden;

// Line numbers beside the text, the line of an error marked.
function drawGutter(marked = 0) {
  const count = ui.text.value.split('\n').length;
  const lines = [];
  for (let i = 1; i <= count; i++) {
    const span = document.createElement('span');
    span.textContent = String(i).padStart(4) + '\n';
    if (i === marked) span.className = 'error-line';
    lines.push(span);
  }
  ui.gutter.replaceChildren(...lines);
  ui.gutter.scrollTop = ui.text.scrollTop;
}

function showError(message) {
  ui['edit-error'].textContent = message;
  ui['edit-error'].hidden = !message;
  const line = Number(/^(\d+):\d+:/.exec(message)?.[1] ?? 0);
  drawGutter(line);
  ui.text.setAttribute('aria-invalid', message ? 'true' : 'false');
}

// accept(entry, bytes) takes a good version: {message} when the player refuses it.
export function setupEditor(ask, accept) {
  ui.text.addEventListener('scroll', () => (ui.gutter.scrollTop = ui.text.scrollTop));
  ui.text.addEventListener('input', () => {
    drawGutter();
    clearTimeout(timer);
    const entry = editing;
    timer = setTimeout(async () => {
      const answer = await ask('assemble', {text: ui.text.value});
      if (entry !== editing) return;
      if (answer.errors) {
        showError(answer.errors.split('\n')[0]);
        return;
      }
      const refused = await accept(entry, answer.bytes);
      showError(refused?.message ?? '');
    }, SETTLE_MS);
  });
}
