import { createApp } from 'vue';

// The bridge goes in first, so the host can answer and deliver events from the start.
import '../shared/host';
import '../shared/theme.css';
import './pet-page.css';
import PetApp from './PetApp.vue';
import { installPetPageGuards } from './page-guards';
import { startDesktopUpdates } from '../shared/desktop-update';

installPetPageGuards();
createApp(PetApp).mount('#app');
startDesktopUpdates();
