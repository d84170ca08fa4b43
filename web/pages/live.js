'use strict';
const lane = Till.lane();
const $ = (id) => document.getElementById(id);
document.title = `Tilvara: lane ${lane}`;
$('title').textContent = `Tilvara: lane ${lane}`;
$('overlay-link').href = `/overlay?lane=${lane}`;
const MaxLines = 500;
let partial = null;

// Each write adds to the line that is open, until its line feed.
function addStream(text) {
  const box = $('stream');
  const follow = box.scrollTop + box.clientHeight >= box.scrollHeight - 4;
  for (const piece of text.split(/(?<=\n)/)) {
    if (!partial) {
      partial = document.createElement('div');
      partial.className = 'line';
      box.appendChild(partial);
    }
    partial.textContent += Till.visible(piece);
    if (piece.endsWith('\n'))
      partial = null;
  }
  while (box.childElementCount > MaxLines)
    box.firstElementChild.remove();
  if (follow)
    box.scrollTop = box.scrollHeight;
}

function showState(state) {
  if (state.stream !== undefined) {
    $('stream').textContent = '';
    partial = null;
    addStream(state.stream);
  }
  const header = $('header');
  header.textContent = '';
  for (const name of state.header) {
    const th = document.createElement('th');
    th.textContent = name;
    header.appendChild(th);
  }
  const body = $('ticket').tBodies[0];
  body.textContent = '';
  for (const row of state.rows) {
    const tr = document.createElement('tr');
    for (const cell of row) {
      const td = document.createElement('td');
      td.textContent = cell;
      tr.appendChild(td);
    }
    body.appendChild(tr);
  }
  $('total').textContent = state.total;
  $('status').textContent = state.status;
  $('lane').textContent = state.lane;
  $('sale').textContent = state.open ? 'open' : 'none open';
  $('sales').textContent = `${state.sales} paid, ${state.canceled} cancelled`;
  $('port').textContent = state.port ? state.port : 'not listening';
  $('clients').textContent = state.clients;
  $('browsers').textContent = state.browsers;
  const targets = $('targets');
  targets.textContent = state.targets.length ? '' : 'none';
  for (const target of state.targets) {
    const span = document.createElement('span');
    span.className = target.up ? 'up-target' : 'down-target';
    span.textContent = `${target.name} (${target.up ? 'up' : 'down'}) `;
    targets.appendChild(span);
  }
  $('faults').textContent = state.faults;
}

Till.open(`/live?lane=${lane}`, (message) => {
  if (message.type === 'state')
    showState(message);
  else if (message.type === 'stream')
    addStream(message.text);
}, (up) => Till.showLink($('link'), up, `the till, lane ${lane}`));
