// The sound's worklet as the page ships it.
import {PLAYER} from './protocol.js';
import {Player} from './player.js';

registerProcessor(PLAYER, Player);
