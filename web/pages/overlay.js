'use strict';
const params = new URLSearchParams(location.search);
const clearSeconds = params.has('clear') ? Number(params.get('clear')) : 5;
const sale = document.getElementById('sale');
let wasOpen = false;
let clearTimer = null;

function cell(text, className) {
  const div = document.createElement('div');
  div.className = className;
  div.textContent = text;
  sale.appendChild(div);
}

// Rows are Item, Price, Qty, Total as on the ticket.
function draw(ticket, note) {
  sale.textContent = '';
  for (const row of ticket.rows) {
    cell(`${row[2]} x`, 'qty');
    cell(row[0], 'item');
    cell(`$${row[3]}`, 'amount');
  }
  cell('Total', 'total');
  cell(`$${ticket.total}`, 'total-amount');
  if (note)
    cell(note, 'note');
}

function showState(state) {
  if (state.open) {
    clearTimeout(clearTimer);
    clearTimer = null;
    draw(state);
  } else if (wasOpen && state.last) {
    // The sale just ended: it stays up a while, then goes.
    const lines = state.last.status.split('\n').slice(1).join('   ');
    draw(state.last, state.last.canceled ? 'Cancelled' : lines);
    clearTimeout(clearTimer);
    clearTimer = setTimeout(() => { sale.textContent = ''; }, clearSeconds * 1000);
  } else if (!clearTimer) {
    sale.textContent = '';
  }
  wasOpen = state.open;
}

Till.open(`/live?lane=${Till.lane()}`, (message) => {
  if (message.type === 'state')
    showState(message);
}, (up) => { document.body.dataset.link = up ? 'up' : 'down'; });
