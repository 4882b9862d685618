// Shows the inputs of the strategy chosen in the strategy selector and hides
// those of the others. Each function registers one listener on the selector.

function toggleSquaresOptions() {
    var strategyDropdown = document.getElementById('option_menu_strategy');
    var squaresContainer = document.getElementById('squares_container');

    strategyDropdown.addEventListener('change', function () {
        if (strategyDropdown.value === 'Squares') {
            squaresContainer.classList.remove('hidden');
        } else {
            squaresContainer.classList.add('hidden');
        }
    });
}

function toggleChaseYourLuckyNumberOptions() {
    var strategyDropdown = document.getElementById('option_menu_strategy');
    var chaseContainer = document.getElementById('chaseYourLuckyNumber_container');
    var chaseLuckyNumberInput = document.getElementById('chaseYourLuckyNumber_center_input');

    strategyDropdown.addEventListener('change', function () {
        if (strategyDropdown.value === 'Chase Your Lucky Number') {
            chaseContainer.classList.remove('hidden');
        } else {
            chaseContainer.classList.add('hidden');
            chaseLuckyNumberInput.value = "";
        }
    });
}

toggleSquaresOptions();
toggleChaseYourLuckyNumberOptions();
