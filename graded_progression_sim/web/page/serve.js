// The server's part of the host page: the form's Start plays a paper session
// on the server instead of leaving the page, Stop stops it, and the balance
// curve is drawn as the session plays, asked of the server a few times a second.
(function () {
    'use strict';

    var POLL_MS = 200;
    var form = document.getElementById('strategy_form');
    var startButton = document.getElementById('start_button');
    var panel, tableSelect, balanceInput, paceInput, seedInput, stopButton, statusLine,
        canvas, fileList;
    var session = 0;
    var spins = [];
    var balances = [];
    var levels = null;
    var polling = null;

    function element(tag, attributes, text) {
        var made = document.createElement(tag);
        Object.keys(attributes || {}).forEach(function (name) {
            made.setAttribute(name, attributes[name]);
        });
        if (text !== undefined) {
            made.textContent = text;
        }
        return made;
    }

    function row(label, input) {
        var line = element('div', {'class': 'input-row'});
        line.appendChild(element('label', {'for': input.id}, label));
        line.appendChild(input);
        return line;
    }

    function buildPanel(setup) {
        panel = element('section', {id: 'serve_panel'});
        panel.appendChild(element('h2', {}, 'Paper session'));
        tableSelect = element('select', {id: 'serve_table'});
        setup.tables.forEach(function (name, index) {
            tableSelect.appendChild(element('option', {value: String(index)}, name));
        });
        tableSelect.value = String(setup.table);
        balanceInput = element('input', {id: 'serve_balance', type: 'number', min: '0.01',
                                         step: '0.01', value: setup.balance, required: ''});
        paceInput = element('input', {id: 'serve_pace', type: 'number', min: '0',
                                      max: String(setup.pace_limit), step: 'any',
                                      value: setup.pace, required: ''});
        seedInput = element('input', {id: 'serve_seed', type: 'text', inputmode: 'numeric',
                                      placeholder: 'drawn for the session'});
        stopButton = element('button', {id: 'serve_stop', type: 'button'}, 'Stop');
        stopButton.disabled = true;
        panel.appendChild(row('Table', tableSelect));
        panel.appendChild(row('Starting balance', balanceInput));
        panel.appendChild(row('Seconds per spin', paceInput));
        panel.appendChild(row('Seed', seedInput));
        var buttons = element('div', {'class': 'input-row'});
        buttons.appendChild(stopButton);
        panel.appendChild(buttons);
        statusLine = element('p', {id: 'serve_status', role: 'status'});
        panel.appendChild(statusLine);
        canvas = element('canvas', {id: 'serve_curve', width: '720', height: '320'});
        panel.appendChild(canvas);
        fileList = element('ul', {id: 'serve_files'});
        panel.appendChild(fileList);
        form.parentNode.appendChild(panel);
        stopButton.addEventListener('click', stop);
        form.addEventListener('submit', start);
        draw();
    }

    function say(text, failed) {
        statusLine.textContent = text;
        statusLine.className = failed ? 'failed' : '';
    }

    function call(method, path, body) {
        var options = {method: method, headers: {}, cache: 'no-store'};
        if (body !== undefined) {
            options.headers['Content-Type'] = 'application/json';
            options.body = JSON.stringify(body);
        }
        return fetch(path, options).then(function (response) {
            return response.json().then(function (document) {
                if (!response.ok) {
                    throw new Error(document.error || ('the server answered ' + response.status));
                }
                return document;
            });
        });
    }

    // The form record as the host saves it: every field of the form that the
    // browser would submit, by its name, with its text.
    function formRecord() {
        var record = {};
        new FormData(form).forEach(function (value, name) {
            if (typeof value === 'string') {
                record[name] = value;
            }
        });
        return record;
    }

    function start(event) {
        event.preventDefault();
        if (!balanceInput.checkValidity() ||
                !paceInput.checkValidity()) {
            say('Give the starting balance and the seconds per spin.', true);
            return;
        }
        startButton.disabled = true;
        say('Starting...');
        call('POST', '/api/start', {
            form: formRecord(),
            table: Number(tableSelect.value),
            balance: balanceInput.value,
            pace: paceInput.value,
            seed: seedInput.value
        }).then(function (answer) {
            session = answer.session;
            spins = [];
            balances = [];
            levels = null;
            fileList.textContent = '';
            stopButton.disabled = false;
            poll();
        }).catch(function (error) {
            startButton.disabled = false;
            say(error.message, true);
        });
    }

    function stop() {
        stopButton.disabled = true;
        call('POST', '/api/stop', {}).catch(function (error) {
            say(error.message, true);
        });
    }

    function money(value, currency) {
        return (value < 0 ? '-' : '') + (currency || '') +
            Math.abs(value).toLocaleString('en-US', {minimumFractionDigits: 2,
                                                     maximumFractionDigits: 2});
    }

    function poll() {
        if (polling !== null) {
            clearTimeout(polling);
            polling = null;
        }
        call('GET', '/api/state?session=' + session + '&from=' + spins.length)
            .then(show)
            .catch(function (error) {
                say('The server does not answer (' + error.message + ').', true);
                startButton.disabled = false;
                stopButton.disabled = true;
            });
    }

    function show(state) {
        if (state.session !== session) {
            return;
        }
        if (state.since === spins.length) {
            spins = spins.concat(state.spins);
            balances = balances.concat(state.balances);
        }
        if (state.start !== undefined) {
            levels = {start: state.start, target: state.target, floor: state.floor,
                      currency: state.currency};
        }
        draw();
        var playing = state.state === 'starting' || state.state === 'running';
        document.body.setAttribute('data-session-state', state.state);
        if (playing) {
            if (state.state === 'running' && levels) {
                var last = balances.length ? balances[balances.length - 1] : levels.start;
                say('Session ' + session + ' on ' + state.table + ': ' + state.bet + ', raise ' +
                    state.percentage + '% after a loss, seed ' + state.seed + '. Spin ' +
                    Math.max(0, spins.length - 1) + ', balance ' +
                    money(last, levels.currency) + '.');
            }
            polling = setTimeout(poll, POLL_MS);
            return;
        }
        startButton.disabled = false;
        stopButton.disabled = true;
        var result = state.result;
        var text = state.message || '';
        if (result) {
            text = result.outcome + ' after ' + result.spins + ' spins: ' + result.reason +
                '. Final balance ' + money(result.final_balance, result.currency) + '.' +
                (state.message ? ' ' + state.message + '.' : '');
            Object.keys(result.files).forEach(function (name) {
                fileList.appendChild(element('li', {}, result.files[name]));
            });
        }
        say(text, state.state === 'failed');
    }

    function draw() {
        var context = canvas.getContext('2d');
        var width = canvas.width;
        var height = canvas.height;
        var left = 84, right = 16, top = 14, bottom = 30;
        context.clearRect(0, 0, width, height);
        context.font = '12px sans-serif';
        context.fillStyle = '#555';
        if (!levels) {
            context.fillText('The balance curve is drawn here once a session starts.',
                             left, height / 2);
            return;
        }
        var low = Math.min(levels.floor, levels.start);
        var high = levels.start;
        balances.forEach(function (balance) {
            low = Math.min(low, balance);
            high = Math.max(high, balance);
        });
        // A target far above the curve would flatten it: it is then named at
        // the top instead of drawn.
        var targetShown = levels.target - high <= 2 * Math.max(high - low, 1);
        if (targetShown) {
            high = Math.max(high, levels.target);
        }
        var margin = (high - low) * 0.05 || 1;
        low -= margin;
        high += margin;
        var lastSpin = Math.max(1, spins.length ? spins[spins.length - 1] : 1);
        var firstSpin = spins.length ? spins[0] : 0;
        function x(spin) {
            return left + (width - left - right) * (spin - firstSpin) /
                Math.max(1, lastSpin - firstSpin);
        }
        function y(balance) {
            return top + (height - top - bottom) * (high - balance) / (high - low);
        }
        context.strokeStyle = '#999';
        context.lineWidth = 1;
        context.beginPath();
        context.moveTo(left, top);
        context.lineTo(left, height - bottom);
        context.lineTo(width - right, height - bottom);
        context.stroke();
        var lines = [['start', levels.start, '#777'], ['floor', levels.floor, '#a01010']];
        if (targetShown) {
            lines.unshift(['target', levels.target, '#2a7a2a']);
        } else {
            context.fillStyle = '#2a7a2a';
            context.fillText('target ' + money(levels.target, levels.currency) + ' above',
                             left + 8, top + 10);
        }
        lines.forEach(function (level) {
            context.strokeStyle = level[2];
            context.setLineDash([5, 4]);
            context.beginPath();
            context.moveTo(left, y(level[1]));
            context.lineTo(width - right, y(level[1]));
            context.stroke();
            context.setLineDash([]);
            context.fillStyle = level[2];
            context.fillText(money(level[1], levels.currency), 4, y(level[1]) + 4);
            context.fillText(level[0], width - right - 40, y(level[1]) - 4);
        });
        context.fillStyle = '#555';
        context.fillText('spin ' + lastSpin, width - right - 60, height - 10);
        context.fillText(String(firstSpin), left, height - 10);
        if (balances.length) {
            context.strokeStyle = '#1f5fa8';
            context.lineWidth = 2;
            context.beginPath();
            balances.forEach(function (balance, index) {
                if (index === 0) {
                    context.moveTo(x(spins[index]), y(balance));
                } else {
                    context.lineTo(x(spins[index]), y(balance));
                }
            });
            context.stroke();
        }
    }

    call('GET', '/api/setup').then(buildPanel).catch(function (error) {
        var line = element('p', {id: 'serve_status', 'class': 'failed'},
                           'The server does not answer (' + error.message + ').');
        form.parentNode.appendChild(line);
    });
}());
